#pragma once
// The window's "расписание…": the current selection and settings registered with the system's
// scheduler, which starts mirava-cli at the chosen days and time with no window open, and this
// folder's scheduled runs with a way to remove one. The scheduler is asked off the window
// thread (crontab or the Task Scheduler may take a moment), one request at a time.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "schedule/run_selection.h"
#include "schedule/system_scheduler.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace mirava::app {

struct ScheduleDialogEnvironment {
  std::string Folder;   // the window's folder, with its trailing "/"
  std::string Program;  // the mirava-cli the scheduler is to start
  // The scheduler, made for each request on the thread that asks it.
  std::function<std::unique_ptr<schedule::ISystemScheduler>()> Scheduler;
  // The window's selection and settings as they are now, or why there is nothing to schedule.
  std::function<std::variant<schedule::RunSelection, QString>()> Selection;
  // Tells the operator something went wrong: a caption and a text.
  std::function<void(const QString& caption, const QString& text)> ShowProblem;
};

class ScheduleDialog : public QDialog {
  Q_OBJECT

 public:
  ScheduleDialog(ScheduleDialogEnvironment environment, bool only_new, bool emails,
                 QWidget* parent = nullptr);
  ~ScheduleDialog() override;

  // Mon..Sun; every day ticked is "daily".
  QCheckBox* DayBoxes[7];
  QSpinBox* HourEdit;    // 0..23
  QSpinBox* MinuteEdit;  // 0..59, shown with two digits
  QCheckBox* OnlyNewBox;
  QCheckBox* EmailsBox;
  QPushButton* AddButton;
  QListWidget* RunsList;  // this folder's scheduled runs; each item's data is the run's name
  QPushButton* RemoveButton;
  QLabel* StatusLabel;  // what the last request did

  void AddButtonClick();
  void RemoveButtonClick();
  // Lists this folder's scheduled runs again.
  void Refresh();
  // Whether a request to the scheduler is under way.
  bool Busy() const { return worker_.joinable(); }

 private:
  struct Outcome {
    std::vector<schedule::ScheduledRun> Runs;  // this folder's, after the request
    QString Done;                              // what to show when it went well
    std::optional<QString> Problem;            // the caption's text and the reason when not
  };
  // Runs `request` with the scheduler off the window thread, then lists the folder's runs.
  void Ask(std::function<QString(schedule::ISystemScheduler&)> request, QString failure);
  void Finished(const Outcome& outcome);
  void ShowRuns(const std::vector<schedule::ScheduledRun>& runs);

  ScheduleDialogEnvironment environment_;
  std::thread worker_;
};

}  // namespace mirava::app
