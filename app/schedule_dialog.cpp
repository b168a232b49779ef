/*
 * Builds the scheduling dialog and talks to the system scheduler through one worker thread at a
 * time. Each button goes through Ask, which disables the buttons and starts worker_. The worker
 * makes a scheduler, runs the request, lists this folder's runs, then queues Finished to the
 * window thread. Finished joins the worker, so Busy stays true from the start of a request until
 * its answer is shown. The click handlers and Refresh return early while Busy, because assigning
 * to a joinable std::thread ends the process; the constructor ends with Refresh, so the list fills
 * as soon as the dialog exists.
 */
#include "app/schedule_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "schedule/schedule_time.h"

namespace mirava::app {

namespace {

// Monday first: index `day` stands for weekday day + 1, so Monday is 1 and Sunday 7 in
// ScheduleTime::Weekdays.
constexpr const char* kDayNames[7] = {"пн", "вт", "ср", "чт", "пт", "сб", "вс"};

// Minutes as a clock shows them: 05, not 5.
class TwoDigitSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  // Only the shown text changes; value() stays the plain integer that AddButtonClick reads.
  QString textFromValue(int value) const override {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
  }
};

// Converts by the string's size rather than up to a first zero byte.
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ScheduleDialog::ScheduleDialog(ScheduleDialogEnvironment environment, bool only_new, bool emails,
                               QWidget* parent)
    : QDialog(parent), environment_(std::move(environment)) {
  setObjectName(QStringLiteral("ScheduleDialog"));
  setWindowTitle(QStringLiteral("Запуск по расписанию"));

  auto* about = new QLabel(
      QStringLiteral("Выбранные сейчас города и рубрики собираются в заданные дни и время без "
                     "окна программы: их запускает планировщик системы. Число потоков, интервал "
                     "и прокси берутся из окна и запоминаются вместе с расписанием."),
      this);
  about->setWordWrap(true);

  auto* days = new QHBoxLayout;
  days->addWidget(new QLabel(QStringLiteral("Дни:"), this));
  for (int day = 0; day < 7; ++day) {
    DayBoxes[day] = new QCheckBox(QString::fromUtf8(kDayNames[day]), this);
    DayBoxes[day]->setObjectName(QStringLiteral("DayBox%1").arg(day + 1));
    // Only Monday is ticked at first, and the time starts at 09:00, so a fresh dialog can add a
    // weekly run at once.
    DayBoxes[day]->setChecked(day == 0);
    days->addWidget(DayBoxes[day]);
  }
  days->addSpacing(16);
  days->addWidget(new QLabel(QStringLiteral("время:"), this));
  HourEdit = new QSpinBox(this);
  HourEdit->setObjectName(QStringLiteral("HourEdit"));
  HourEdit->setRange(0, 23);
  HourEdit->setValue(9);
  MinuteEdit = new TwoDigitSpinBox(this);
  MinuteEdit->setObjectName(QStringLiteral("MinuteEdit"));
  MinuteEdit->setRange(0, 59);
  MinuteEdit->setValue(0);
  days->addWidget(HourEdit);
  days->addWidget(new QLabel(QStringLiteral(":"), this));
  days->addWidget(MinuteEdit);
  days->addStretch();

  OnlyNewBox = new QCheckBox(QStringLiteral("только новые организации"), this);
  OnlyNewBox->setObjectName(QStringLiteral("OnlyNewBox"));
  OnlyNewBox->setChecked(only_new);
  EmailsBox = new QCheckBox(QStringLiteral("собирать e-mail с сайтов"), this);
  EmailsBox->setObjectName(QStringLiteral("EmailsBox"));
  EmailsBox->setChecked(emails);
  auto* options = new QHBoxLayout;
  options->addWidget(OnlyNewBox);
  options->addWidget(EmailsBox);
  options->addStretch();
  AddButton = new QPushButton(QStringLiteral("добавить"), this);
  AddButton->setObjectName(QStringLiteral("AddButton"));
  // With autoDefault off, none of the three buttons becomes the dialog's default, so Enter in a
  // spin box does not click them.
  AddButton->setAutoDefault(false);
  options->addWidget(AddButton);

  RunsList = new QListWidget(this);
  RunsList->setObjectName(QStringLiteral("RunsList"));
  RemoveButton = new QPushButton(QStringLiteral("удалить"), this);
  RemoveButton->setObjectName(QStringLiteral("RemoveButton"));
  RemoveButton->setAutoDefault(false);
  auto* close_button = new QPushButton(QStringLiteral("закрыть"), this);
  close_button->setAutoDefault(false);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  StatusLabel->setWordWrap(true);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(RemoveButton);
  bottom->addStretch();
  bottom->addWidget(close_button);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(about);
  layout->addLayout(days);
  layout->addLayout(options);
  layout->addWidget(new QLabel(QStringLiteral("Запуски по расписанию для этой папки:"), this));
  layout->addWidget(RunsList);
  layout->addWidget(StatusLabel);
  layout->addLayout(bottom);
  resize(620, 380);

  connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
  connect(RemoveButton, &QPushButton::clicked, this, [this] { RemoveButtonClick(); });
  connect(close_button, &QPushButton::clicked, this, [this] { reject(); });
  // Remove is enabled only with a run selected and no request under way.
  connect(RunsList, &QListWidget::itemSelectionChanged, this,
          [this] { RemoveButton->setEnabled(!Busy() && !RunsList->selectedItems().isEmpty()); });
  // Nothing is selected yet, and Refresh below starts a request anyway.
  RemoveButton->setEnabled(false);
  // The first request only lists the folder's runs; its Done text is empty, so the status label
  // starts blank.
  Refresh();
}

ScheduleDialog::~ScheduleDialog() {
  // The request is bounded by the scheduler's own time limit; its answer is dropped.
  if (worker_.joinable()) {
    worker_.join();
  }
}

void ScheduleDialog::AddButtonClick() {
  if (Busy()) {
    return;
  }
  // Asked at each click, so the run takes the window's cities, categories and settings as they are
  // now, not as they were when the dialog opened.
  const std::variant<schedule::RunSelection, QString> chosen = environment_.Selection();
  if (const QString* why = std::get_if<QString>(&chosen)) {
    environment_.ShowProblem(QStringLiteral("Расписание не добавлено"), *why);
    return;
  }
  schedule::RunSelection selection = std::get<schedule::RunSelection>(chosen);
  // The dialog's own boxes override the window's; RefreshDays matters only together with OnlyNew,
  // so it is dropped when that box is clear.
  selection.OnlyNew = OnlyNewBox->isChecked();
  if (!selection.OnlyNew) {
    selection.RefreshDays.reset();
  }
  selection.Emails = EmailsBox->isChecked();
  schedule::ScheduleTime when;
  for (int day = 0; day < 7; ++day) {
    if (DayBoxes[day]->isChecked()) {
      // Stored 1-based: ticking вт and пт gives {2, 5}.
      when.Weekdays.push_back(day + 1);
    }
  }
  if (when.Weekdays.empty()) {
    environment_.ShowProblem(QStringLiteral("Расписание не добавлено"),
                             QStringLiteral("Не отмечен ни один день недели."));
    return;
  }
  // All seven days ticked is stored as an empty list, the form the header calls daily.
  if (when.Weekdays.size() == 7) {
    when.Weekdays.clear();
  }
  when.Hour = HourEdit->value();
  when.Minute = MinuteEdit->value();
  // The same absolute form Ask compares FolderOf against, so the new run shows up in this folder's
  // list.
  const std::string folder = schedule::AbsoluteFolder(environment_.Folder);
  const std::string program = environment_.Program;
  // The request captures copies, never the widgets, because it runs on the worker thread.
  Ask(
      [selection, when, folder, program](schedule::ISystemScheduler& scheduler) {
        // The name is picked from the list of the same scheduler that then adds the run, so it is
        // free at the moment of Add.
        const std::string name = schedule::FreeScheduleName(scheduler.List());
        scheduler.Add(schedule::ScheduledRunOf(selection, when, name, folder, program));
        return QStringLiteral("Добавлен запуск %1: %2.")
            .arg(FromUtf8(name), FromUtf8(schedule::ScheduleTimeDescription(when)));
      },
      QStringLiteral("Расписание не добавлено"));
}

void ScheduleDialog::RemoveButtonClick() {
  const QList<QListWidgetItem*> selected = RunsList->selectedItems();
  if (Busy() || selected.isEmpty()) {
    return;
  }
  // Only the first selected item is removed; its UserRole data holds the name ShowRuns stored.
  const std::string name = selected.front()->data(Qt::UserRole).toString().toStdString();
  Ask(
      [name](schedule::ISystemScheduler& scheduler) {
        // A run that is already gone is reported as done, not as a problem.
        return scheduler.Remove(name)
                   ? QStringLiteral("Запуск %1 удален.").arg(FromUtf8(name))
                   : QStringLiteral("Запуска %1 уже нет в планировщике.").arg(FromUtf8(name));
      },
      QStringLiteral("Расписание не удалено"));
}

void ScheduleDialog::Refresh() {
  if (Busy()) {
    return;
  }
  // An empty request: only the listing Ask does after each request takes place, and the status
  // label is cleared.
  Ask([](schedule::ISystemScheduler&) { return QString(); },
      QStringLiteral("Расписание не прочитано"));
}

void ScheduleDialog::Ask(std::function<QString(schedule::ISystemScheduler&)> request,
                         QString failure) {
  // Finished enables Add again and re-checks Remove once the answer is in.
  AddButton->setEnabled(false);
  RemoveButton->setEnabled(false);
  const std::string folder = schedule::AbsoluteFolder(environment_.Folder);
  // A new scheduler is made on the worker for each request; `this` is used there only to queue
  // Finished.
  worker_ = std::thread([this, request = std::move(request), failure = std::move(failure),
                         folder, make = environment_.Scheduler] {
    Outcome outcome;
    try {
      const std::unique_ptr<schedule::ISystemScheduler> scheduler = make();
      outcome.Done = request(*scheduler);
      for (schedule::ScheduledRun& run : scheduler->List()) {
        // Runs whose folder differs belong to another folder and are left out.
        if (schedule::FolderOf(run) == folder) {
          outcome.Runs.push_back(std::move(run));
        }
      }
    } catch (const std::exception& error) {
      // Any std::exception from making the scheduler, the request or the listing becomes Problem,
      // e.g. "Расписание не добавлено: " followed by the exception's text.
      outcome.Problem = failure + QStringLiteral(": ") + QString::fromUtf8(error.what());
    }
    // Queued with `this` as context, so Finished and its widget updates run on the window thread.
    QMetaObject::invokeMethod(
        this, [this, outcome] { Finished(outcome); }, Qt::QueuedConnection);
  });
}

void ScheduleDialog::Finished(const Outcome& outcome) {
  // The worker has already queued its last step, so this join returns quickly and makes Busy false
  // again.
  worker_.join();
  AddButton->setEnabled(true);
  // On failure the list keeps what it showed before; only the status label changes and a message
  // appears.
  if (outcome.Problem) {
    StatusLabel->setText(*outcome.Problem);
    environment_.ShowProblem(QStringLiteral("Планировщик системы"), *outcome.Problem);
  } else {
    ShowRuns(outcome.Runs);
    StatusLabel->setText(outcome.Done);
  }
  // After a successful request ShowRuns has rebuilt the list with nothing selected, so Remove
  // stays disabled until the operator picks a run.
  RemoveButton->setEnabled(!RunsList->selectedItems().isEmpty());
}

void ScheduleDialog::ShowRuns(const std::vector<schedule::ScheduledRun>& runs) {
  RunsList->clear();
  for (const schedule::ScheduledRun& run : runs) {
    auto* item = new QListWidgetItem(
        FromUtf8(run.Name + " — " + schedule::ScheduleTimeDescription(run.When) + ": " +
                 schedule::OptionsText(run)),
        RunsList);
    // The name is kept apart from the shown text, so removal does not depend on the description's
    // wording.
    item->setData(Qt::UserRole, FromUtf8(run.Name));
  }
}

}  // namespace mirava::app
