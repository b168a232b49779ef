#pragma once
// The window's "база…": which organization base the runs of this folder use. Empty, the folder's
// own file (organizations.db); a postgresql:// address, a team's server shared by several copies.
// The address is kept in settings.ini without a password: the password goes where PostgreSQL's
// own programs read it (PGPASSWORD or the user's password file), so no file of ours holds it.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace mirava::app {

// Why `address` cannot be kept as the folder's base, in Russian; none when it can (empty is).
std::optional<QString> BaseAddressProblem(const QString& address);

class BaseDialog : public QDialog {
  Q_OBJECT

 public:
  // `save` keeps the trimmed address and returns why it could not (a file error), or nothing.
  BaseDialog(const QString& current, std::function<std::optional<QString>(const QString&)> save,
             QWidget* parent = nullptr);

  QLineEdit* AddressEdit;
  QLabel* StatusLabel;
  QPushButton* SaveButton;
  QPushButton* CancelButton;

  void SaveButtonClick();

 private:
  std::function<std::optional<QString>(const QString&)> save_;
};

}  // namespace mirava::app
