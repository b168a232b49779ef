/*
 * Builds and drives the main window: city and category lists read from the folder's list files,
 * run controls, log pane and progress bar, each at a designed rectangle that follows the window
 * edges it is anchored to. A start or check click validates the selections and proxy file, may
 * offer to continue an unfinished run, checks a team server base on a background thread when one
 * is set, and then creates an engine TScraper that CurrentScraper holds only weakly. A run's
 * announcements reach event methods such as BusyChanged, LogLine, ProgressChanged and RunEnded.
 * Settings and selections are read on the first show and written on close, and a close during a
 * run waits until the run has ended. The base export and the server check each use their own
 * std::thread, which ends by queuing a call back to the window thread that joins it.
 */
#include "app/main_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <climits>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "analysis/text_encoding.h"
#include "app/base_dialog.h"
#include "app/continue_prompts.h"
#include "app/proxy_start_problem.h"
#include "app/schedule_dialog.h"
#include "base/server_base.h"
#include "config/folder_checks.h"
#include "config/list_files.h"
#include "config/selection.h"
#include "config/settings.h"
#include "config/text_file.h"
#include "engine/base_export.h"
#include "engine/log_line.h"
#include "engine/run_base.h"
#include "platform/exe_folder.h"
#include "platform/file_access.h"

namespace mirava::app {

// The window's files and their rules live in the core's configuration layer.
using namespace mirava::config;

namespace {

constexpr const char* kTitle = "Парсер организаций Mirava";
constexpr int kProgressBarHeight = 17;
constexpr int kListItemHeight = 13;
// Seconds that ticking or unticking the proxy box puts into the interval box; 10 matches the
// Label6 warning.
constexpr int kProxyInterval = 0;
constexpr int kDirectInterval = 10;
// Ten years: any more is "never", which is 0.
constexpr int kMaxRefreshDays = 3650;
constexpr int kLogPaneLines = 10000;
// What the operator does when the run held because the site's pages stopped being recognised.
constexpr const char* kPagesUnrecognisedAdvice =
    "Откройте этот адрес в браузере и посмотрите, что показывает сайт. Работа приостановлена, "
    "запросы к сайту не отправляются: кнопка «пауза» продолжит работу, кнопка «стоп» завершит "
    "ее, и ее можно будет продолжить позже с места остановки.";

QString FromU16(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

std::u16string ToU16(const QString& text) {
  return text.toStdU16String();
}

// Tahoma as designed where the machine has it. Otherwise DejaVu Sans, narrowed to Tahoma's
// widths at the same pixel size, so every text still fits the designed layout.
QFont DesignFont(int pixel_size) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(pixel_size);
  // QFontInfo reports the family actually matched, so a substituted font shows up here.
  if (QFontInfo(font).family() != QStringLiteral("Tahoma")) {
    font.setFamilies({QStringLiteral("DejaVu Sans")});
    // Stretch is in percent: 84 narrows the glyphs to 84% of their normal width.
    font.setStretch(84);
  }
  return font;
}

class FixedHeightDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Keeps the delegate's width but fixes every row at kListItemHeight pixels, so the lists show
  // the designed number of rows whatever the font reports.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kListItemHeight};
  }
};

QListWidget* MakeListBox(QWidget* parent, const char* name, const QStringList& placeholders) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  // ExtendedSelection gives the Shift and Ctrl multiple choice the labels ask for; ScrollPerItem
  // makes one scroll-bar step one row, which ScrollOneLineIfNeeded relies on.
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  list->setUniformItemSizes(true);
  list->setItemDelegate(new FixedHeightDelegate(list));
  list->addItems(placeholders);  // placeholder items carry no value
  return list;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, bool word_wrap) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(word_wrap);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFlat(true);
  button->setAutoDefault(false);
  return button;
}

bool AnySelected(const QListWidget& list) {
  for (int i = 0; i < list.count(); ++i) {
    if (list.item(i)->isSelected()) {
      return true;
    }
  }
  return false;
}

std::vector<std::u16string> ItemNames(const QListWidget& list) {
  std::vector<std::u16string> names;
  names.reserve(static_cast<std::size_t>(list.count()));
  for (int i = 0; i < list.count(); ++i) {
    names.push_back(ToU16(list.item(i)->text()));
  }
  return names;
}

// selected must hold an entry for every item of the list; this only adds selections and never
// clears one.
void SelectItems(QListWidget& list, const std::vector<bool>& selected) {
  for (int i = 0; i < list.count(); ++i) {
    if (selected[static_cast<std::size_t>(i)]) {
      list.item(i)->setSelected(true);
    }
  }
}

// One line-down step of the list's scroll bar when the selection does not start at the top.
void ScrollOneLineIfNeeded(QListWidget& list) {
  if (list.count() == 0 || !AnySelected(list) || list.item(0)->isSelected()) {
    return;
  }
  list.doItemsLayout();  // brings the scroll bar's range up to date
  list.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

// The shown text is the Name; the Value goes into Qt::UserRole, where MakeRunRequest reads it for
// the run.
void AddItems(QListWidget& list, const std::vector<ListItem>& items) {
  for (const ListItem& item : items) {
    auto* entry = new QListWidgetItem(FromU16(item.Name));
    entry->setData(Qt::UserRole, FromU16(item.Value));
    list.addItem(entry);
  }
}

// Names the file's path and the reason the FileError reports.
QString SaveFailure(const platform::FileError& error) {
  return QStringLiteral("Не удалось сохранить файл %1: %2")
      .arg(QString::fromStdString(error.Path()), QString::fromStdString(error.Reason()));
}

constexpr const char* kStyleSheet = R"(
QPushButton {
  border: 1px solid #8a8a8a;
  background: #f4f4f4;
}
QPushButton:hover { background: #e5f1fb; border-color: #0078d7; }
QPushButton:pressed { background: #cce4f7; }
QPushButton:disabled { color: #a0a0a0; border-color: #c0c0c0; }
QListWidget {
  border: 1px solid #8a8a8a;
  background: white;
}
QProgressBar {
  border: 1px solid #a0a0a0;
  background: #ffffff;
}
QProgressBar::chunk {
  background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #10a010, stop: 1 #c4f0c4);
}
)";

}  // namespace

// Appends to names without clearing it, and takes the shown texts, not the UserRole values.
void CollectSelectedNames(const QListWidget& list, std::vector<std::u16string>& names) {
  for (int i = 0; i < list.count(); ++i) {
    if (list.item(i)->isSelected()) {
      names.push_back(ToU16(list.item(i)->text()));
    }
  }
}

// Sets every item's selection, on or off, by comparing it with each of names with letter case
// ignored.
void SelectByNames(QListWidget& list, const std::vector<std::u16string>& names) {
  for (int i = 0; i < list.count(); ++i) {
    const std::u16string name = ToU16(list.item(i)->text());
    bool found = false;
    for (const std::u16string& entry : names) {
      if (analysis::EqualsIgnoreCase(entry, name)) {
        found = true;
        break;
      }
    }
    list.item(i)->setSelected(found);
  }
}

// A missing Now falls back to the system clock. FormCreate fills the lists, so it must follow
// CreateControls, which creates them.
TMainForm::TMainForm(MainFormEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
  if (!environment_.Now) {
    environment_.Now = [] { return QDateTime::currentDateTime(); };
  }
  run_events_ = std::make_shared<QtRunEvents>(this, this);
  CreateControls();
  FormCreate();
}

TMainForm::~TMainForm() {
  // Whatever a run still announces is dropped from now on.
  run_events_->Shutdown();
  // Waits for the export and server-check threads, which use this window, before its members go.
  if (export_thread_.joinable()) {
    export_thread_.join();
  }
  if (base_check_thread_.joinable()) {
    base_check_thread_.join();
  }
}

void TMainForm::CreateControls() {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QString::fromUtf8(kTitle));
  setFont(DesignFont(11));
  setStyleSheet(QString::fromLatin1(kStyleSheet));

  Label1 = MakeLabel(this, "Label1",
                     QStringLiteral("Выберите один или несколько городов (Shift,Ctrl)"), true);
  Label3 = MakeLabel(this, "Label3",
                     QStringLiteral("Выберите одну или несколько категорий (Shift,Ctrl)"), true);
  Label2 = MakeLabel(this, "Label2", QStringLiteral("Логи:"), false);
  CitiesListBox =
      MakeListBox(this, "CitiesListBox", {QStringLiteral("Список"), QStringLiteral("Городов")});
  CatsListBox =
      MakeListBox(this, "CatsListBox", {QStringLiteral("категория1"), QStringLiteral("2")});

  LogsMemo = new QPlainTextEdit(this);
  LogsMemo->setObjectName(QStringLiteral("LogsMemo"));
  LogsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The whole log is in log<m>.txt as the run goes; the pane keeps only the latest lines, so a
  // run of any length holds the same memory.
  LogsMemo->setMaximumBlockCount(kLogPaneLines);
  LogsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  LogsMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  LogsMemo->installEventFilter(this);

  StartButton = MakeButton(this, "StartButton", QStringLiteral("СТАРТ"));
  StartButton->setFont(DesignFont(19));
  PauseButton = MakeButton(this, "PauseButton", QStringLiteral("пауза"));
  StopButton = MakeButton(this, "StopButton", QStringLiteral("стоп"));
  CheckButton = MakeButton(this, "CheckButton", QStringLiteral("проверить\nсайт"));
  CheckButton->setToolTip(
      QStringLiteral("Загрузить страницу списка первого выбранного города и рубрики и до 5 "
                     "страниц организаций из нее и показать в логе, что на них распознано. "
                     "Файлы результатов не создаются."));

  Label5 = MakeLabel(this, "Label5", QStringLiteral("Число потоков:"), false);
  LimitEdit = new QSpinBox(this);
  LimitEdit->setObjectName(QStringLiteral("LimitEdit"));
  // 1 to 1000 threads; a change reaches a running run through the valueChanged connection below.
  LimitEdit->setRange(1, 1000);
  LimitEdit->setValue(1);

  Label4 = MakeLabel(this, "Label4", QStringLiteral("Интервал между запросами к сайту, с:"), false);
  IntervalSpinEdit = new QSpinBox(this);
  IntervalSpinEdit->setObjectName(QStringLiteral("IntervalSpinEdit"));
  IntervalSpinEdit->setRange(0, INT_MAX);
  IntervalSpinEdit->setValue(kDirectInterval);

  UseProxyCheckBox = new QCheckBox(QString::fromUtf8(kUseProxyBoxText), this);
  UseProxyCheckBox->setObjectName(QStringLiteral("UseProxyCheckBox"));

  Label6 = MakeLabel(
      this, "Label6",
      QStringLiteral("ВАЖНО! Сайт блокирует IP-адрес навсегда при большой интенсивности запросов "
                     "(более 1 потока с интервалом менее 10с). Рекомендуется использовать прокси "
                     "с ротацией для многопоточного сбора с нулевым интервалом."),
      true);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setTextVisible(false);

  OnlyNewCheckBox = new QCheckBox(QStringLiteral("только новые организации"), this);
  OnlyNewCheckBox->setObjectName(QStringLiteral("OnlyNewCheckBox"));
  OnlyNewCheckBox->setToolTip(
      QStringLiteral("Не загружать страницы организаций, которые уже есть в базе организаций "
                     "папки (organizations.db): в результаты попадут только новые. Страницы "
                     "списков читаются как всегда."));
  Label7 = MakeLabel(this, "Label7", QStringLiteral("обновлять известные через, дн.:"), false);
  RefreshDaysEdit = new QSpinBox(this);
  RefreshDaysEdit->setObjectName(QStringLiteral("RefreshDaysEdit"));
  RefreshDaysEdit->setRange(0, kMaxRefreshDays);
  RefreshDaysEdit->setValue(0);
  RefreshDaysEdit->setToolTip(
      QStringLiteral("С «только новые организации»: известную организацию, которая не "
                     "встречалась дольше этого числа дней, загрузить снова и обновить в базе "
                     "(строки в результатах она не получает). 0 — никогда."));
  ExportBaseButton = MakeButton(this, "ExportBaseButton", QStringLiteral("выгрузить базу"));
  ExportBaseButton->setToolTip(
      QStringLiteral("Сохранить все организации базы папки в файл Excel: двенадцать столбцов "
                     "и даты, когда организация найдена впервые и в последний раз."));

  EmailsCheckBox = new QCheckBox(QStringLiteral("собирать e-mail с сайтов"), this);
  EmailsCheckBox->setObjectName(QStringLiteral("EmailsCheckBox"));
  EmailsCheckBox->setToolTip(
      QStringLiteral("Добавить столбец «E-mail»: адреса с главной страницы сайта организации и "
                     "до 4 его страниц контактов. Сайты запрашиваются отдельно от каталога и не "
                     "замедляют его; строка записывается, когда ее сайт проверен (не дольше "
                     "15 секунд на страницу)."));

  ScheduleButton = MakeButton(this, "ScheduleButton", QStringLiteral("расписание…"));
  ScheduleButton->setToolTip(
      QStringLiteral("Собирать выбранные города и рубрики по расписанию, без окна программы: "
                     "в заданные дни и время сбор запускает планировщик системы."));

  BaseButton = MakeButton(this, "BaseButton", QStringLiteral("база…"));
  BaseButton->setToolTip(
      QStringLiteral("Какую базу организаций ведут работы этой папки: свою (файл "
                     "organizations.db) или общую для нескольких копий программы на сервере "
                     "PostgreSQL."));

  // Rectangles are in the coordinates of the kDesignWidth by kDesignHeight layout; Place only
  // records them and ApplyAnchors moves the controls.
  Place(Label1, {8, 8, 158, 26}, kLeft | kTop);
  Place(Label3, {187, 8, 158, 26}, kLeft | kTop);
  Place(Label2, {559, 21, 28, 13}, kLeft | kTop);
  Place(CitiesListBox, {8, 40, 173, 635}, kLeft | kTop | kBottom);
  Place(CatsListBox, {187, 40, 366, 635}, kLeft | kTop | kBottom);
  Place(LogsMemo, {559, 40, 723, 634}, kLeft | kTop | kRight | kBottom);
  Place(StartButton, {8, 681, 253, 43}, kLeft | kBottom);
  Place(PauseButton, {267, 682, 75, 18}, kLeft | kBottom);
  Place(StopButton, {267, 706, 75, 18}, kLeft | kBottom);
  Place(Label5, {360, 686, 79, 13}, kLeft | kBottom);
  Place(LimitEdit, {445, 683, 48, 21}, kLeft | kBottom);
  Place(Label4, {504, 687, 197, 13}, kLeft | kBottom);
  Place(IntervalSpinEdit, {703, 683, 43, 21}, kLeft | kBottom);
  Place(UseProxyCheckBox, {360, 710, 233, 17}, kLeft | kBottom);
  Place(Label6, {763, 680, 423, 39}, kLeft | kBottom);
  Place(CheckButton, {1192, 681, 90, 43}, kLeft | kBottom);
  Place(EmailsCheckBox, {597, 710, 164, 17}, kLeft | kBottom);
  Place(OnlyNewCheckBox, {700, 17, 170, 17}, kLeft | kTop);
  Place(Label7, {884, 19, 166, 13}, kLeft | kTop);
  Place(RefreshDaysEdit, {1052, 15, 52, 21}, kLeft | kTop);
  Place(ExportBaseButton, {1172, 12, 110, 25}, kLeft | kTop);
  Place(ScheduleButton, {598, 12, 96, 25}, kLeft | kTop);
  Place(BaseButton, {1110, 12, 58, 25}, kLeft | kTop);

  // Only these controls get an explicit order; the rest keep the order in which they were created.
  QWidget::setTabOrder(StartButton, LogsMemo);
  QWidget::setTabOrder(LogsMemo, LimitEdit);
  QWidget::setTabOrder(LimitEdit, UseProxyCheckBox);
  QWidget::setTabOrder(UseProxyCheckBox, PauseButton);
  QWidget::setTabOrder(PauseButton, StopButton);
  QWidget::setTabOrder(StopButton, CitiesListBox);
  QWidget::setTabOrder(CitiesListBox, CatsListBox);
  QWidget::setTabOrder(CatsListBox, IntervalSpinEdit);

  // The views wrap the pane and the bar, so they are made after both exist.
  log_view_ = std::make_shared<QtLogView>(LogsMemo);
  progress_view_ = std::make_shared<QtProgressView>(ProgressBar);

  connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
  connect(PauseButton, &QPushButton::clicked, this, [this] { PauseButtonClick(); });
  connect(StopButton, &QPushButton::clicked, this, [this] { StopButtonClick(); });
  connect(CheckButton, &QPushButton::clicked, this, [this] { CheckButtonClick(); });
  connect(ExportBaseButton, &QPushButton::clicked, this, [this] { ExportBaseButtonClick(); });
  connect(ScheduleButton, &QPushButton::clicked, this, [this] { ScheduleButtonClick(); });
  connect(BaseButton, &QPushButton::clicked, this, [this] { BaseButtonClick(); });
  connect(UseProxyCheckBox, &QCheckBox::clicked, this, [this] { UseProxyCheckBoxClick(); });
  // A run keeps its own copy of these settings; it is told of every change.
  connect(LimitEdit, &QSpinBox::valueChanged, this, [this](int threads) {
    if (const auto run = ActiveRun()) {
      run->SetThreadsLimit(threads);
    }
  });
  connect(IntervalSpinEdit, &QSpinBox::valueChanged, this, [this](int seconds) {
    if (const auto run = ActiveRun()) {
      run->SetInterval(seconds);
    }
  });
  connect(UseProxyCheckBox, &QCheckBox::toggled, this, [this](bool checked) {
    if (const auto run = ActiveRun()) {
      run->SetUseProxy(checked);
    }
  });

  // Applied here as well as in resizeEvent, so the controls have their places before the first
  // resize event reaches the window.
  resize(kDesignWidth, kDesignHeight);
  ApplyAnchors();
}

void TMainForm::Place(QWidget* control, QRect designed, int anchors) {
  placements_.push_back({control, designed, anchors});
}

// Each control keeps its designed distance to the edges it is anchored to; anchored to both
// opposite edges it stretches.
void TMainForm::ApplyAnchors() {
  // How far the window differs from the designed size, negative when smaller. With grow_x 100,
  // LogsMemo (left and right) widens from 723 to 823, while a control anchored right only would
  // move 100 to the right.
  const int grow_x = width() - kDesignWidth;
  const int grow_y = height() - kDesignHeight;
  for (const Placement& placement : placements_) {
    QRect rect = placement.Designed;
    if (placement.Anchors & kRight) {
      if (placement.Anchors & kLeft) {
        rect.setWidth(rect.width() + grow_x);
      } else {
        rect.moveLeft(rect.left() + grow_x);
      }
    }
    // Bottom-anchored controls without kTop follow the bottom edge: StartButton's top of 681
    // becomes 681 + grow_y.
    if (placement.Anchors & kBottom) {
      if (placement.Anchors & kTop) {
        rect.setHeight(rect.height() + grow_y);
      } else {
        rect.moveTop(rect.top() + grow_y);
      }
    }
    placement.Control->setGeometry(rect);
  }
  // The progress bar is not among the placements: it always spans the full width in the bottom
  // kProgressBarHeight pixels.
  ProgressBar->setGeometry(0, height() - kProgressBarHeight, width(), kProgressBarHeight);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyAnchors();
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // showEvent arrives again whenever a hidden window is shown; shown_ lets FormShow run only on
  // the first.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // A run in progress is stopped first and finished as after a stop, so it can be continued;
  // the window closes when the run has given it back.
  if (const std::shared_ptr<engine::TScraper> run = ActiveRun(); run && !ended_) {
    event->ignore();
    // A close while waiting for the run to stop is refused without asking again.
    if (close_after_run_) {
      return;
    }
    const Question question = CloseDuringRunQuestion();
    if (Ask(question.Caption, question.Text, question.Yes, question.No)) {
      close_after_run_ = true;
      // The run's end reaches RunEnded, which calls close() again; by then ActiveRun gives nothing
      // and the close goes through.
      StopButtonClick();
    }
    return;
  }
  FormClose();
  event->accept();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // Installed on LogsMemo only; a key press the Ctrl+A handler takes goes no further.
  if (watched == LogsMemo && event->type() == QEvent::KeyPress &&
      LogsMemoKeyDown(static_cast<const QKeyEvent&>(*event))) {
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::ShowMessage(MessageIcon icon, const QString& caption, const QString& text) {
  // An environment hook, when set, replaces the box entirely.
  if (environment_.ShowMessage) {
    environment_.ShowMessage(icon, caption, text);
    return;
  }
  QString shown = text;
  // Texts joined elsewhere with CR LF are shown with plain LF breaks.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                  caption, shown, QMessageBox::Ok, this);
  box.exec();
}

bool TMainForm::Ask(const QString& caption, const QString& text, const QString& yes,
                    const QString& no) {
  if (environment_.Ask) {
    return environment_.Ask(caption, text, yes, no);
  }
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(QMessageBox::Question, caption, shown, QMessageBox::NoButton, this);
  QPushButton* yes_button = box.addButton(yes, QMessageBox::YesRole);
  QPushButton* no_button = box.addButton(no, QMessageBox::NoRole);
  // No is both the default and the Escape button, so Enter, Escape or closing the box answer No;
  // only a click on yes returns true.
  box.setDefaultButton(no_button);
  box.setEscapeButton(no_button);
  box.exec();
  return box.clickedButton() == yes_button;
}

void TMainForm::EndProcess(int code) {
  // Marked ended before the events are shut down, so closeEvent no longer defers and FormClose
  // saves nothing.
  ended_ = true;
  run_events_->Shutdown();
  if (environment_.ExitProcess) {
    environment_.ExitProcess(code);
    return;
  }
  // std::_Exit ends the process without running destructors or atexit handlers, so the threads
  // this window holds are not joined.
  std::_Exit(code);
}

std::string TMainForm::LogTimestamp() const {
  // The window's own log lines and a run's lines use FormatLogTimestamp with the same clock and
  // locale.
  return FormatLogTimestamp(environment_.Now(), environment_.Locale).toStdString();
}

// AddLogLine prefixes a timestamp through engine::FormatLogLine; AddPlainLine writes the text as
// it is.
void TMainForm::AddLogLine(const QString& message) {
  log_view_->AppendLine(engine::FormatLogLine(LogTimestamp(), message.toStdString()));
}

void TMainForm::AddPlainLine(const QString& text) {
  log_view_->AppendLine(text.toStdString());
}

std::shared_ptr<engine::TScraper> TMainForm::ActiveRun() const {
  // CurrentScraper is weak: a run that has been freed gives nothing, and one that has ended is
  // treated the same, so the buttons act only on a live run.
  std::shared_ptr<engine::TScraper> run = CurrentScraper.lock();
  if (run && run->HasEnded()) {
    return nullptr;
  }
  return run;
}

void TMainForm::FormCreate() {
  // LoadCatsList appends the selected names to the snapshot, so it starts empty.
  CatsSelectionSnapshot.clear();
  LoadCitiesList();
  LoadCatsList();
}

bool TMainForm::FormShow() {
  // A failed folder check shows why, ends the process with code 1 and skips settings and
  // selection.
  if (const auto failure = FailedFolderCheck(Folder())) {
    ShowMessage(MessageIcon::None, QString::fromUtf8(kFolderCheckCaption),
                QString::fromStdString(*failure));
    EndProcess(1);
    return false;
  }
  AddPlainLine(QStringLiteral("Спасибо, что пользуетесь парсером от сервиса Tervona!"));
  // Once the window is on the screen, so the box stands over the lists it speaks of.
  QTimer::singleShot(0, this, [this] { ReportListFileProblems(); });
  LoadSettings();
  RestoreSelection();
  return true;
}

void TMainForm::StartButtonClick() {
  // Until the run's busy state disables the button, a second click must not start a second run
  // into the same window.
  if (ActiveRun()) {
    return;
  }
  // Cleared before OfferUnfinishedRun, so its lines start a fresh log.
  log_view_->Clear();
  // true means the offer took the start over: the run was continued or its proxy check blocked it.
  if (OfferUnfinishedRun()) {
    return;
  }
  if (ReadyToStart()) {
    StartRun(MakeRunRequest());
  }
}

bool TMainForm::ReadyToStart() {
  // Checks stop at the first missing choice and log it; the proxy file is checked only when both
  // lists have a selection.
  if (!AnySelected(*CitiesListBox)) {
    AddPlainLine(QStringLiteral("Ни один город не выбран, старт невозможен"));
    return false;
  }
  if (!AnySelected(*CatsListBox)) {
    AddPlainLine(
        QStringLiteral("Ни одна рубрика не выбрана, старт невозможен. Кликните по нужной "
                       "рубрике для её выбора."));
    return false;
  }
  return !StartBlockedByProxyFile();
}

bool TMainForm::StartBlockedByProxyFile() {
  // A ticked box must never mean requests from the operator's own address by accident.
  if (!UseProxyCheckBox->isChecked()) {
    return false;
  }
  // ProxyStartProblem gives the reason no usable proxy is found, shown in a box as well as logged.
  const std::optional<QString> problem = ProxyStartProblem(Folder() + "proxy.txt");
  if (!problem) {
    return false;
  }
  AddPlainLine(QStringLiteral("Нет годных прокси, старт невозможен"));
  ShowMessage(MessageIcon::Warning, QStringLiteral("Прокси не заданы"), *problem);
  return true;
}

void TMainForm::CheckButtonClick() {
  if (ActiveRun()) {
    return;
  }
  log_view_->Clear();
  if (ReadyToStart()) {
    engine::RunRequest request = MakeRunRequest();
    // Same path as a start but without the unfinished-run offer; CheckOnly also skips the server
    // check in StartRun.
    request.CheckOnly = true;
    StartRun(std::move(request));
  }
}

void TMainForm::StartRun(engine::RunRequest request) {
  // A team's server that cannot be used stops the start: the run's rows would miss the team's
  // base. An unreachable one takes up to its connection time-out to say so, so it is asked off the
  // window thread, with the start buttons off meanwhile. A check writes into no base.
  if (request.Base.empty() || request.CheckOnly) {
    StartRunNow(std::move(request));
    return;
  }
  // A server check already under way makes a second start do nothing.
  if (base_check_thread_.joinable()) {
    return;
  }
  // Both start buttons stay off until ServerBaseChecked, so the operator cannot set off a second
  // check.
  StartButton->setEnabled(false);
  CheckButton->setEnabled(false);
  AddPlainLine(QStringLiteral("Подключаемся к общей базе организаций ") +
               QString::fromStdString(base::ServerName(request.Base)));
  // The request is copied into the thread and again into the queued call, so nothing of it is
  // shared with the window while the check runs.
  base_check_thread_ = std::thread([this, request] {
    const std::optional<std::string> problem =
        engine::ServerBaseProblem(request.Folder, request.Base);
    // The result comes back through the window's event queue, so ServerBaseChecked runs on the
    // window thread.
    QMetaObject::invokeMethod(
        this, [this, problem, request] { ServerBaseChecked(problem, request); },
        Qt::QueuedConnection);
  });
}

void TMainForm::ServerBaseChecked(const std::optional<std::string>& problem,
                                  engine::RunRequest request) {
  // Joined first so base_check_thread_ is no longer joinable and the next start is accepted; the
  // thread's body has ended or is about to, so the join waits at most that long.
  base_check_thread_.join();
  StartButton->setEnabled(true);
  CheckButton->setEnabled(true);
  // An unusable server logs one line, shows the problem and starts nothing.
  if (problem) {
    AddPlainLine(QStringLiteral("Общая база организаций недоступна, старт невозможен"));
    ShowMessage(MessageIcon::Warning, QStringLiteral("База организаций недоступна"),
                QString::fromStdString(*problem));
    return;
  }
  StartRunNow(std::move(request));
}

void TMainForm::StartRunNow(engine::RunRequest request) {
  try {
    // Copied for each run so the per-run fields set below never change environment_.Run.
    engine::RunEnvironment run_environment = environment_.Run;
    run_environment.Events = run_events_;
    run_environment.NoProxyRemedy = NoUsableProxyRemedy();
    // Captures copies of the clock and locale rather than the window, so stamping a run's lines
    // never reaches the window.
    run_environment.LogTimestamp = [now = environment_.Now, locale = environment_.Locale] {
      return FormatLogTimestamp(now(), locale).toStdString();
    };
    std::shared_ptr<engine::TScraper> run =
        engine::TScraper::Create(std::move(run_environment), std::move(request));
    // Stored before Start so ActiveRun finds the run as soon as it announces anything.
    CurrentScraper = run;
    run->Start();
  } catch (const std::exception& error) {
    AddLogLine(QStringLiteral("Ошибка: ") + QString::fromUtf8(error.what()));
  }
}

bool TMainForm::OfferUnfinishedRun() {
  std::optional<engine::UnfinishedRun> unfinished;
  try {
    unfinished = engine::FindUnfinishedRun(Folder());
  } catch (const std::exception&) {
    return false;  // a folder that cannot be listed has nothing to offer; the start goes on
  }
  if (!unfinished) {
    return false;
  }
  // The question is built from the unfinished run and the request the window would make now.
  const Question question = ContinueRunQuestion(*unfinished, MakeRunRequest());
  // Declining sets the unfinished run aside and returns false, so the ordinary start carries on
  // even when setting aside fails.
  if (!Ask(question.Caption, question.Text, question.Yes, question.No)) {
    try {
      engine::SetAsideUnfinishedRun(Folder(), unfinished->ResultsFileName);
    } catch (const std::exception& error) {
      AddLogLine(QStringLiteral("Ошибка: ") + QString::fromUtf8(error.what()));
    }
    return false;
  }
  // Continuing still needs usable proxies when the box is ticked; a block counts as handled.
  if (StartBlockedByProxyFile()) {
    return true;
  }
  // The run's own selection comes from its journal; only the limits and the proxy switch are
  // taken from the window.
  engine::RunRequest request = MakeRunRequest();
  request.Cities.clear();
  request.Categories.clear();
  // ContinueResultsFile tells the run which unfinished results file to carry on.
  request.ContinueResultsFile = unfinished->ResultsFileName;
  StartRun(std::move(request));
  return true;
}

void TMainForm::PauseButtonClick() {
  const std::shared_ptr<engine::TScraper> run = ActiveRun();
  if (!run) {
    return;
  }
  // The run announces the lines of its pause and resume itself; either cancels the automatic
  // resume of a pause after an error.
  if (run->IsPaused()) {
    run->Resume();
  } else {
    run->Pause();
  }
}

void TMainForm::StopButtonClick() {
  const std::shared_ptr<engine::TScraper> run = ActiveRun();
  if (!run) {
    return;
  }
  // A stop lifts a pause without a resume line and announces its own line.
  run->Stop();
  // The bar drops to zero at once rather than waiting for the run's next progress.
  progress_view_->SetPosition(0);
}

void TMainForm::UseProxyCheckBoxClick() {
  // QCheckBox::clicked comes from the operator, not from setChecked, so LoadSettings calls this
  // itself.
  IntervalSpinEdit->setValue(UseProxyCheckBox->isChecked() ? kProxyInterval : kDirectInterval);
}

bool TMainForm::LogsMemoKeyDown(const QKeyEvent& event) {
  // Under a Russian layout the A key reports its Cyrillic letter, capital EF.
  const bool a_key = event.key() == Qt::Key_A || event.key() == 0x0424;
  if (a_key && (event.modifiers() & Qt::ControlModifier)) {
    LogsMemo->selectAll();
    return true;
  }
  return false;
}

void TMainForm::FormClose() {
  // closed_ keeps the saving and waiting to one pass even when close events repeat.
  if (closed_) {
    return;
  }
  closed_ = true;
  // After EndProcess nothing is saved; otherwise settings and selection are both attempted and
  // their failures shown together.
  if (!ended_) {
    QStringList failures;
    // Both saves run even when the first fails.
    for (const QString& failure : {SaveSettings(), SaveSelection()}) {
      if (!failure.isEmpty()) {
        failures << failure;
      }
    }
    if (!failures.isEmpty()) {
      ShowMessage(MessageIcon::Warning, QStringLiteral("Внимание!"),
                  failures.join(QStringLiteral("\r\n")));
    }
  }
  run_events_->Shutdown();
  // A stopped run frees itself once its workers have broken their requests off, which takes
  // moments; then the process ends normally. Its rows are on disk already, so a worker the stop
  // cannot reach is not waited for beyond the bound.
  if (!engine::WaitUntilRunFreed(CurrentScraper, engine::timings::kStoppedRunFreeWait)) {
    // A run not freed in time ends the process at once with code 0.
    EndProcess(0);
  }
}

void TMainForm::LoadCitiesList() {
  const auto lines = ReadTextFileLines(Folder() + kCitiesFileName);
  // A missing file leaves the placeholder items, which carry no value.
  if (!lines) {
    ShowMessage(MessageIcon::Warning, QStringLiteral("Архив распакован не полностью"),
                QStringLiteral("Программа не нашла файл с городами, Вам необходимо распаковать "
                               "архив программы полностью, со всеми файлами"));
    return;
  }
  CitiesListBox->clear();
  const ListFileItems parsed = ParseCityLines(*lines);
  // List file problems are gathered here and shown once the window is visible.
  if (auto problem = ListFileProblem(kCitiesFileName, *lines, parsed)) {
    list_file_problems_.push_back(std::move(*problem));
  }
  AddItems(*CitiesListBox, parsed.Items);
}

void TMainForm::LoadCatsList() {
  const auto lines = ReadTextFileLines(Folder() + kCategoriesFileName);
  if (!lines) {
    ShowMessage(MessageIcon::Warning, QStringLiteral("Архив распакован не полностью"),
                QStringLiteral("Программа не нашла файл с рубриками, Вам необходимо распаковать "
                               "архив программы полностью, со всеми файлами"));
    return;
  }
  // The selection is kept by name across a reload and restored after the new items are added.
  CollectSelectedNames(*CatsListBox, CatsSelectionSnapshot);
  CatsListBox->clear();
  const ListFileItems parsed = ParseCategoryLines(*lines);
  if (auto problem = ListFileProblem(kCategoriesFileName, *lines, parsed)) {
    list_file_problems_.push_back(std::move(*problem));
  }
  const std::vector<ListItem>& items = parsed.Items;
  // With no items the list stays empty, without placeholders.
  if (items.empty()) {
    return;
  }
  AddItems(*CatsListBox, items);
  SelectByNames(*CatsListBox, CatsSelectionSnapshot);
}

void TMainForm::ReportListFileProblems() {
  if (list_file_problems_.empty()) {
    return;
  }
  QStringList texts;
  for (const std::string& problem : list_file_problems_) {
    AddLogLine(QString::fromStdString(problem));
    // Each problem is logged and also put into one box, separated by a blank line.
    texts << QString::fromStdString(problem);
  }
  ShowMessage(MessageIcon::Warning, QStringLiteral("Ошибки в списках"),
              texts.join(QStringLiteral("\r\n\r\n")));
}

void TMainForm::LoadSettings() {
  const StoredSettings stored = ReadSettings(Folder() + kSettingsFileName);
  // The interval follows the proxy box only when the stored choice differs from the box, which
  // starts unticked: with UseProxy stored as 0 the interval keeps the 10 set in CreateControls,
  // with 1 it becomes 0, before any stored interval applies.
  if (UseProxyCheckBox->isChecked() != stored.UseProxy) {
    UseProxyCheckBox->setChecked(stored.UseProxy);
    UseProxyCheckBoxClick();
  }
  // The thread count is always taken from the stored settings.
  LimitEdit->setValue(stored.Threads);
  // The interval the operator set last survives a restart. Only when none is stored does the
  // proxy rule above decide it (0 with proxies, 10 without).
  if (stored.Interval) {
    IntervalSpinEdit->setValue(*stored.Interval);
  }
  // Optional keys never written leave the boxes unticked and the refresh days at 0.
  OnlyNewCheckBox->setChecked(stored.OnlyNew.value_or(false));
  RefreshDaysEdit->setValue(stored.RefreshDays.value_or(0));
  EmailsCheckBox->setChecked(stored.CollectEmails.value_or(false));
}

void TMainForm::RestoreSelection() {
  // A missing selection file falls back to one default city or category.
  std::vector<std::u16string> cities = ReadTextFileLines(Folder() + kCitySelectionFileName)
                                           .value_or(std::vector<std::u16string>{kDefaultCity});
  std::vector<std::u16string> categories =
      ReadTextFileLines(Folder() + kCategorySelectionFileName)
          .value_or(std::vector<std::u16string>{kDefaultCategory});

  SelectItems(*CatsListBox, MatchCategories(ItemNames(*CatsListBox), categories));
  // categories is tested after matching, and whatever it still holds is reported through
  // UnmatchedCategoriesText.
  if (!categories.empty()) {
    AddPlainLine(FromU16(UnmatchedCategoriesText(categories)));
  }
  SelectItems(*CitiesListBox, MatchCities(ItemNames(*CitiesListBox), cities));

  ScrollOneLineIfNeeded(*CatsListBox);
  ScrollOneLineIfNeeded(*CitiesListBox);
}

QString TMainForm::SaveSettings() {
  const std::string path = Folder() + kSettingsFileName;
  try {
    // These three keys are written on every close; a FileError from any write stops the rest and
    // becomes the returned message, an empty string meaning success.
    WriteSetting(path, kUseProxyKey, UseProxyCheckBox->isChecked() ? 1 : 0);
    WriteSetting(path, kThreadsKey, LimitEdit->value());
    WriteSetting(path, kIntervalKey, IntervalSpinEdit->value());
    // Written once the operator has set them to anything but their defaults, so a folder that
    // never used them keeps its settings.ini as it was.
    const StoredSettings stored = ReadSettings(path);
    if (stored.OnlyNew || OnlyNewCheckBox->isChecked()) {
      WriteSetting(path, kOnlyNewKey, OnlyNewCheckBox->isChecked() ? 1 : 0);
    }
    // With RefreshDays absent and the box at 0 nothing is written; once the key is stored, later
    // values, 0 included, are written.
    if (stored.RefreshDays || RefreshDaysEdit->value() != 0) {
      WriteSetting(path, kRefreshDaysKey, RefreshDaysEdit->value());
    }
    if (stored.CollectEmails || EmailsCheckBox->isChecked()) {
      WriteSetting(path, kCollectEmailsKey, EmailsCheckBox->isChecked() ? 1 : 0);
    }
  } catch (const platform::FileError& error) {
    return SaveFailure(error);
  }
  return {};
}

QString TMainForm::SaveSelection() {
  QStringList failures;
  std::vector<std::u16string> cities;
  CollectSelectedNames(*CitiesListBox, cities);
  const std::string cities_path = Folder() + kCitySelectionFileName;
  try {
    // Each file is written in its own try, so a failure with one still saves the other.
    platform::WriteFileAtomically(cities_path, EncodeCitySelection(cities));
  } catch (const platform::FileError& error) {
    failures << SaveFailure(error);
  }
  std::vector<std::u16string> categories;
  CollectSelectedNames(*CatsListBox, categories);
  const std::string categories_path = Folder() + kCategorySelectionFileName;
  try {
    platform::WriteFileAtomically(categories_path, EncodeCategorySelection(categories));
  } catch (const platform::FileError& error) {
    failures << SaveFailure(error);
  }
  // An empty string when both files were saved.
  return failures.join(QStringLiteral("\r\n"));
}

engine::RunRequest TMainForm::MakeRunRequest() const {
  engine::RunRequest request;
  const auto selected_values = [](const QListWidget& list,
                                  std::vector<std::optional<std::string>>& values) {
    for (int i = 0; i < list.count(); ++i) {
      const QListWidgetItem* item = list.item(i);
      if (!item->isSelected()) {
        continue;
      }
      // The placeholder items of an unread list carry no value.
      const QVariant value = item->data(Qt::UserRole);
      values.push_back(value.isValid() ? std::optional(value.toString().toStdString())
                                       : std::nullopt);
    }
  };
  selected_values(*CitiesListBox, request.Cities);
  selected_values(*CatsListBox, request.Categories);
  request.ThreadsLimit = LimitEdit->value();
  request.IntervalSec = IntervalSpinEdit->value();
  request.UseProxy = UseProxyCheckBox->isChecked();
  request.OnlyNew = OnlyNewCheckBox->isChecked();
  request.RefreshDays = RefreshDaysEdit->value();
  request.CollectEmails = EmailsCheckBox->isChecked();
  request.Folder = Folder();
  // The settings file is read on every request, so a base address or limit the operator changed
  // takes effect at the next start.
  const StoredSettings stored = ReadSettings(Folder() + kSettingsFileName);
  // Only the operator writes this key; the window never stores it.
  if (stored.UnrecognisedPagesLimit) {
    request.UnrecognisedPagesLimit = *stored.UnrecognisedPagesLimit;
  }
  // An empty Base means the folder's own base, which StartRun starts without a server check.
  request.Base = stored.Base;
  return request;
}

void TMainForm::BusyChanged(bool busy) {
  if (busy) {
    // A run going busy starts on an empty log.
    log_view_->Clear();
  }
  StartButton->setEnabled(!busy);
  CheckButton->setEnabled(!busy);
  // The lists are locked while a run is busy, since the run's selection was taken from them at its
  // start.
  CitiesListBox->setEnabled(!busy);
  CatsListBox->setEnabled(!busy);
}

void TMainForm::LogLine(const std::string& line) {
  log_view_->AppendLine(line);
}

void TMainForm::ProgressChanged(const engine::RunProgress& progress) {
  progress_view_->SetMaximum(progress.Maximum);
  progress_view_->SetPosition(progress.Position);
  progress_view_->SetHint(engine::ProgressHint(progress.Position, progress.Maximum));
}

void TMainForm::BaseUnavailable(const std::string& message) {
  ShowMessage(MessageIcon::Warning, QStringLiteral("Внимание!"), QString::fromStdString(message));
}

void TMainForm::ExportBaseButtonClick() {
  if (export_thread_.joinable()) {
    return;  // the previous export is still being written
  }
  const std::string folder = Folder();
  // The export needs the folder's own base file to exist, whatever base address the settings hold.
  if (!platform::NameTaken(folder + std::string(base::kBaseFileName))) {
    ShowMessage(MessageIcon::Warning, QStringLiteral("Внимание!"),
                QStringLiteral("В папке программы еще нет базы организаций: она появляется после "
                               "первой работы."));
    return;
  }
  const QString caption = QStringLiteral("Выгрузить базу организаций");
  // The suggested file is organizations.xlsx in the program's folder; an empty answer means the
  // operator cancelled.
  const QString suggested = QString::fromStdString(folder + "organizations.xlsx");
  const QString chosen = environment_.AskSavePath
                             ? environment_.AskSavePath(caption, suggested)
                             : QFileDialog::getSaveFileName(this, caption, suggested,
                                                            QStringLiteral("Файлы Excel (*.xlsx)"));
  if (chosen.isEmpty()) {
    return;
  }
  const std::string target = chosen.toStdString();
  ExportBaseButton->setEnabled(false);
  AddLogLine(QStringLiteral("Выгружаем базу организаций в файл ") + chosen);
  // A base of a million organizations takes seconds: the window stays free meanwhile.
  const std::string base_address = ReadSettings(folder + kSettingsFileName).Base;
  // The thread gets copies of the folder, address and target; its result returns through a queued
  // call to ExportBaseFinished on the window thread.
  export_thread_ = std::thread([this, folder, base_address, target] {
    QString line;
    bool done = false;
    try {
      if (const auto problem = engine::ServerBaseProblem(folder, base_address)) {
        // A server that cannot be used is turned into an exception so that one catch reports every
        // failure.
        throw std::runtime_error(*problem);
      }
      const long long count =
          engine::ExportOrganizationBase(folder, base_address, target, std::nullopt);
      line = QStringLiteral("База организаций выгружена в файл %1, организаций: %2")
                 .arg(QString::fromStdString(target))
                 .arg(count);
      done = true;
    } catch (const std::exception& error) {
      // A failure is logged and also shown in a box by ExportBaseFinished.
      line = QStringLiteral("Не удалось выгрузить базу организаций: ") +
             QString::fromUtf8(error.what());
    }
    QMetaObject::invokeMethod(
        this, [this, line, done] { ExportBaseFinished(line, done); }, Qt::QueuedConnection);
  });
}

void TMainForm::ExportBaseFinished(const QString& line, bool done) {
  // Joined before the button comes back, so a new export finds the thread free.
  export_thread_.join();
  ExportBaseButton->setEnabled(true);
  AddLogLine(line);
  if (!done) {
    ShowMessage(MessageIcon::Warning, QStringLiteral("Внимание!"), line);
  }
}

void TMainForm::BaseButtonClick() {
  // Only one base dialog at a time: a second click brings the open one forward.
  if (BaseWindow != nullptr) {
    BaseWindow->raise();
    BaseWindow->activateWindow();
    return;
  }
  const std::string path = Folder() + kSettingsFileName;
  const QString current = QString::fromStdString(ReadSettings(path).Base);
  BaseWindow = new BaseDialog(
      current,
      [this, path](const QString& address) -> std::optional<QString> {
        try {
          // Writes kBaseKey and logs which base is now in use; a write failure goes back to the
          // dialog, which stays open and shows it.
          WriteSetting(path, kBaseKey, address.toStdString());
        } catch (const platform::FileError& error) {
          return SaveFailure(error);
        }
        AddPlainLine(address.isEmpty()
                         ? QStringLiteral("База организаций: своя, файл organizations.db папки")
                         : QStringLiteral("База организаций: общая, на сервере ") +
                               QString::fromStdString(base::ServerName(address.toStdString())));
        return std::nullopt;
      },
      this);
  // Deleted on close, and the destroyed signal clears BaseWindow, so the next click builds a fresh
  // dialog with the address as stored then.
  BaseWindow->setAttribute(Qt::WA_DeleteOnClose);
  connect(BaseWindow, &QObject::destroyed, this, [this] { BaseWindow = nullptr; });
  BaseWindow->show();
}

void TMainForm::ScheduleButtonClick() {
  // The schedule dialog is created once and kept; later clicks only Refresh it, so the only-new
  // and e-mail choices it got at creation are not passed again.
  if (ScheduleWindow == nullptr) {
    ScheduleDialogEnvironment dialog;
    dialog.Folder = Folder();
    dialog.Program = environment_.CliProgram;
    if (dialog.Program.empty()) {
      try {
        // Without a program from the environment, the command-line program beside this one is
        // used; not finding it shows the reason and opens nothing.
        dialog.Program = platform::ProgramBeside("mirava-cli");
      } catch (const std::exception& error) {
        ShowMessage(MessageIcon::Warning, QStringLiteral("Внимание!"),
                    QString::fromUtf8(error.what()));
        return;
      }
    }
    // The system scheduler is used unless the environment supplies one.
    dialog.Scheduler = environment_.Scheduler ? environment_.Scheduler
                                              : [] { return schedule::SystemScheduler(); };
    // The dialog asks for the selection when it needs it, so it sees the lists as they are then.
    dialog.Selection = [this] { return ScheduleSelection(); };
    dialog.ShowProblem = [this](const QString& caption, const QString& text) {
      ShowMessage(MessageIcon::Warning, caption, text);
    };
    ScheduleWindow = new ScheduleDialog(std::move(dialog), OnlyNewCheckBox->isChecked(),
                                        EmailsCheckBox->isChecked(), this);
  } else {
    ScheduleWindow->Refresh();
  }
  ScheduleWindow->show();
  ScheduleWindow->raise();
  ScheduleWindow->activateWindow();
}

// Repeats ReadyToStart's checks but returns the reason as text instead of logging it. Unlike a run
// request it stores the shown names, not the UserRole values, and sets RefreshDays only when it is
// above zero.
std::variant<schedule::RunSelection, QString> TMainForm::ScheduleSelection() const {
  if (!AnySelected(*CitiesListBox)) {
    return QStringLiteral("Не выбран ни один город: отметьте города, которые собирать.");
  }
  if (!AnySelected(*CatsListBox)) {
    return QStringLiteral("Не выбрана ни одна рубрика: отметьте рубрики, которые собирать.");
  }
  if (UseProxyCheckBox->isChecked()) {
    if (const std::optional<QString> problem = ProxyStartProblem(Folder() + "proxy.txt")) {
      return *problem;
    }
  }
  schedule::RunSelection selection;
  std::vector<std::u16string> names;
  CollectSelectedNames(*CitiesListBox, names);
  for (const std::u16string& name : names) {
    selection.Cities.push_back(FromU16(name).toStdString());
  }
  names.clear();
  CollectSelectedNames(*CatsListBox, names);
  for (const std::u16string& name : names) {
    selection.Categories.push_back(FromU16(name).toStdString());
  }
  selection.Threads = LimitEdit->value();
  selection.IntervalSec = IntervalSpinEdit->value();
  selection.UseProxy = UseProxyCheckBox->isChecked();
  if (RefreshDaysEdit->value() > 0) {
    selection.RefreshDays = RefreshDaysEdit->value();
  }
  return selection;
}

void TMainForm::PagesUnrecognised(const std::string& message) {
  // The run's message is followed by a blank line and the fixed advice.
  ShowMessage(MessageIcon::Warning, QStringLiteral("Внимание!"),
              QString::fromStdString(message) + QStringLiteral("\n\n") +
                  QString::fromUtf8(kPagesUnrecognisedAdvice));
}

void TMainForm::RunEnded(engine::RunOutcome, const std::string&) {
  // Everything the operator sees of the end has been shown by the events before it.
  if (close_after_run_) {
    close();
  }
}

}  // namespace mirava::app
