// The window's "расписание…": the selection and settings of the moment registered with the
// system's scheduler as the mirava-cli run it starts, this folder's runs listed and removed, and
// the scheduler's refusal shown with its reason, none of it holding the window up.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/schedule_dialog.h"
#include "app_test_main.h"
#include "form_fixture.h"
#include "schedule/run_selection.h"

using mirava::app::ScheduleDialog;
using mirava::testing::FormFixture;
namespace schedule = mirava::schedule;

namespace {

// The scheduler's runs in memory, shared by every scheduler the window makes; a refusal when
// told to refuse.
struct SchedulerState {
  std::mutex Mutex;
  std::vector<schedule::ScheduledRun> Runs;
  std::string Refusal;
};

class MemoryScheduler : public schedule::ISystemScheduler {
 public:
  explicit MemoryScheduler(std::shared_ptr<SchedulerState> state) : state_(std::move(state)) {}
  std::vector<schedule::ScheduledRun> List() override {
    std::lock_guard<std::mutex> guard(state_->Mutex);
    return state_->Runs;
  }
  void Add(const schedule::ScheduledRun& run) override {
    std::lock_guard<std::mutex> guard(state_->Mutex);
    if (!state_->Refusal.empty()) {
      throw schedule::ScheduleError(state_->Refusal);
    }
    state_->Runs.push_back(run);
  }
  bool Remove(const std::string& name) override {
    std::lock_guard<std::mutex> guard(state_->Mutex);
    for (auto run = state_->Runs.begin(); run != state_->Runs.end(); ++run) {
      if (run->Name == name) {
        state_->Runs.erase(run);
        return true;
      }
    }
    return false;
  }

 private:
  std::shared_ptr<SchedulerState> state_;
};

struct ScheduleWindow {
  ScheduleWindow() {
    fixture.WriteLists({"Барнаул=https://example.test/barnaul/", "Омск=https://example.test/omsk/"},
                       {"Кафе=kafe/", "Бары и пабы=bary/", "Суши=sushi/"});
    fixture.Write("selection1.txt", "Омск\r\n");
    fixture.Write("selection2.txt", "\xEF\xBB\xBF" "Кафе\r\nБары и пабы\r\n");
    auto environment = fixture.Environment();
    environment.Scheduler = [state = state] { return std::make_unique<MemoryScheduler>(state); };
    environment.CliProgram = "/opt/mirava/mirava-cli";
    form = std::make_unique<mirava::app::TMainForm>(std::move(environment));
    form->show();
  }

  ScheduleDialog& Open() {
    form->ScheduleButton->click();
    Q_ASSERT(form->ScheduleWindow != nullptr);
    return *form->ScheduleWindow;
  }

  std::vector<schedule::ScheduledRun> Runs() {
    std::lock_guard<std::mutex> guard(state->Mutex);
    return state->Runs;
  }

  FormFixture fixture;
  std::shared_ptr<SchedulerState> state = std::make_shared<SchedulerState>();
  std::unique_ptr<mirava::app::TMainForm> form;
};

bool Idle(const ScheduleDialog& dialog) {
  return !dialog.Busy() && dialog.AddButton->isEnabled();
}

}  // namespace

class ScheduleWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void AddsTheSelectionAndSettingsAsTheRunTheSchedulerStarts() {
    ScheduleWindow window;
    window.form->LimitEdit->setValue(3);
    window.form->IntervalSpinEdit->setValue(12);
    window.form->RefreshDaysEdit->setValue(30);
    ScheduleDialog& dialog = window.Open();
    QTRY_VERIFY(Idle(dialog));
    QCOMPARE(dialog.RunsList->count(), 0);
    dialog.DayBoxes[0]->setChecked(true);
    dialog.DayBoxes[3]->setChecked(true);
    dialog.HourEdit->setValue(7);
    dialog.MinuteEdit->setValue(45);
    QCOMPARE(dialog.MinuteEdit->text(), QStringLiteral("45"));
    dialog.OnlyNewBox->setChecked(true);
    dialog.EmailsBox->setChecked(false);
    dialog.AddButton->click();
    QTRY_VERIFY(Idle(dialog));

    const std::vector<schedule::ScheduledRun> runs = window.Runs();
    QCOMPARE(runs.size(), std::size_t{1});
    const schedule::ScheduledRun& run = runs[0];
    QCOMPARE(run.Name, std::string("mirava-1"));
    QVERIFY(run.When == (schedule::ScheduleTime{{1, 4}, 7, 45}));
    QCOMPARE(run.Program, std::string("/opt/mirava/mirava-cli"));
    const std::vector<std::string> expected = {
        "--scheduled", "mirava-1", "--folder", schedule::AbsoluteFolder(
                                                   window.fixture.Path("").toStdString()),
        "--city", "Омск", "--category", "Кафе", "--category", "Бары и пабы", "--threads", "3",
        "--interval", "12", "--no-proxy", "--only-new", "--refresh-days", "30"};
    QCOMPARE(run.Arguments, expected);
    QCOMPARE(dialog.RunsList->count(), 1);
    QVERIFY2(dialog.RunsList->item(0)->text().startsWith(
                 "mirava-1 — по дням пн, чт в 07:45: --city Омск --category Кафе --category "
                 "\"Бары и пабы\""),
             qPrintable(dialog.RunsList->item(0)->text()));
    QCOMPARE(dialog.StatusLabel->text(), QStringLiteral("Добавлен запуск mirava-1: по дням пн, чт в 07:45."));

    // Every day ticked is "daily"; a later change of the window's selection changes no kept run.
    for (QCheckBox* day : dialog.DayBoxes) {
      day->setChecked(true);
    }
    dialog.OnlyNewBox->setChecked(false);
    dialog.AddButton->click();
    QTRY_VERIFY(Idle(dialog));
    const std::vector<schedule::ScheduledRun> both = window.Runs();
    QCOMPARE(both.size(), std::size_t{2});
    QCOMPARE(both[0].Arguments, expected);
    QVERIFY(both[1].When.Weekdays.empty());
    const std::vector<std::string>& daily = both[1].Arguments;
    QVERIFY(std::find(daily.begin(), daily.end(), std::string("--only-new")) == daily.end());
    QVERIFY(std::find(daily.begin(), daily.end(), std::string("--refresh-days")) == daily.end());
    QVERIFY(window.fixture.messages.empty());
  }

  void ListsThisFoldersRunsAndRemovesOne() {
    ScheduleWindow window;
    schedule::RunSelection selection;
    selection.Cities = {"Омск"};
    selection.Categories = {"Кафе"};
    const std::string folder = schedule::AbsoluteFolder(window.fixture.Path("").toStdString());
    window.state->Runs = {
        schedule::ScheduledRunOf(selection, {{}, 9, 0}, "mirava-1", "/elsewhere/", "cli"),
        schedule::ScheduledRunOf(selection, {{5}, 18, 30}, "mirava-2", folder, "cli")};
    ScheduleDialog& dialog = window.Open();
    QTRY_VERIFY(Idle(dialog));
    QCOMPARE(dialog.RunsList->count(), 1);
    QCOMPARE(dialog.RunsList->item(0)->text(),
             QStringLiteral("mirava-2 — по дням пт в 18:30: --city Омск --category Кафе"));
    QVERIFY(!dialog.RemoveButton->isEnabled());
    dialog.RunsList->item(0)->setSelected(true);
    QVERIFY(dialog.RemoveButton->isEnabled());
    dialog.RemoveButton->click();
    QTRY_VERIFY(Idle(dialog));
    QCOMPARE(dialog.RunsList->count(), 0);
    QCOMPARE(window.Runs().size(), std::size_t{1});
    QCOMPARE(window.Runs()[0].Name, std::string("mirava-1"));
    QCOMPARE(dialog.StatusLabel->text(), QStringLiteral("Запуск mirava-2 удален."));
  }

  void RefusalsAreToldWithTheirReasonAndNothingIsKept() {
    ScheduleWindow window;
    ScheduleDialog& dialog = window.Open();
    QTRY_VERIFY(Idle(dialog));

    for (QCheckBox* day : dialog.DayBoxes) {
      day->setChecked(false);
    }
    dialog.AddButton->click();
    QCOMPARE(window.fixture.messages.size(), std::size_t{1});
    QCOMPARE(window.fixture.messages[0].Text, QStringLiteral("Не отмечен ни один день недели."));

    dialog.DayBoxes[2]->setChecked(true);
    window.form->CitiesListBox->clearSelection();
    dialog.AddButton->click();
    QCOMPARE(window.fixture.messages.size(), std::size_t{2});
    QVERIFY(window.fixture.messages[1].Text.startsWith("Не выбран ни один город"));

    window.form->CitiesListBox->item(0)->setSelected(true);
    window.state->Refusal = "Планировщик заданий Windows: задание не зарегистрировано: отказано";
    dialog.AddButton->click();
    QTRY_VERIFY(Idle(dialog));
    QCOMPARE(window.fixture.messages.size(), std::size_t{3});
    QCOMPARE(window.fixture.messages[2].Text,
             QStringLiteral("Расписание не добавлено: Планировщик заданий Windows: задание не "
                            "зарегистрировано: отказано"));
    QVERIFY(window.Runs().empty());
  }
};

MIRAVA_APP_TEST(ScheduleWindowTest)
#include "schedule_window_test.moc"
