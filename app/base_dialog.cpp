/*
 * Checks an organization base address and builds the dialog that edits it. A save click trims the
 * typed address and shows in the status label why it cannot be kept (not a server address, or a
 * password inside it); otherwise it hands the address to the caller's save function and closes
 * with accept only when that reports no failure, while cancel rejects.
 */
#include "app/base_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/server_base.h"

namespace mirava::app {

std::optional<QString> BaseAddressProblem(const QString& address) {
  // Trimmed before checking, so an address of blanks only counts as empty, which stands for the
  // folder's own base.
  const std::string text = address.trimmed().toStdString();
  if (text.empty()) {
    return std::nullopt;
  }
  // A text that is not a server address is turned down before any password check.
  if (!base::IsServerAddress(text)) {
    return QStringLiteral("Адрес сервера пишется как postgresql://пользователь@сервер:порт/база");
  }
  if (base::HasPassword(text)) {
    return QStringLiteral(
        "Пароль в адресе не сохраняется: уберите его из адреса и задайте в переменной "
        "окружения PGPASSWORD или в файле паролей PostgreSQL (в Windows — "
        "%APPDATA%\\postgresql\\pgpass.conf, в Linux — ~/.pgpass)");
  }
  return std::nullopt;
}

BaseDialog::BaseDialog(const QString& current,
                       std::function<std::optional<QString>(const QString&)> save, QWidget* parent)
    : QDialog(parent), save_(std::move(save)) {
  setWindowTitle(QStringLiteral("База организаций"));
  auto* explanation = new QLabel(
      QStringLiteral("Пусто — своя база папки (файл organizations.db).\n"
                     "Адрес сервера PostgreSQL — общая база нескольких копий программы:\n"
                     "postgresql://пользователь@сервер:порт/база"),
      this);
  AddressEdit = new QLineEdit(current, this);
  AddressEdit->setObjectName(QStringLiteral("AddressEdit"));
  AddressEdit->setMinimumWidth(420);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  StatusLabel->setWordWrap(true);
  SaveButton = new QPushButton(QStringLiteral("сохранить"), this);
  SaveButton->setObjectName(QStringLiteral("SaveButton"));
  CancelButton = new QPushButton(QStringLiteral("отмена"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(SaveButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation);
  layout->addWidget(AddressEdit);
  layout->addWidget(StatusLabel);
  layout->addLayout(buttons);

  connect(SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void BaseDialog::SaveButtonClick() {
  const QString address = AddressEdit->text().trimmed();
  if (const auto problem = BaseAddressProblem(address)) {
    StatusLabel->setText(*problem);
    return;
  }
  // A save failure is shown in the status label and the dialog stays open; accept closes it only
  // after a save that reported nothing.
  if (const auto failure = save_(address)) {
    StatusLabel->setText(*failure);
    return;
  }
  accept();
}

}  // namespace mirava::app
