/*
 * Checks the main window against its design and its file-driven behaviour: control kinds, geometry
 * and texts, anchoring on resize, tab order, loading the city and category lists, restoring and
 * saving selections and settings.ini, the checks before a start, and the folder check at start-up.
 * Each test builds a FormFixture, a folder that also records message boxes and exit calls, writes
 * the files it needs, then calls MakeForm. The form reads those files when it is built, so they
 * must be written before MakeForm. The helpers read item names, the value kept under Qt::UserRole
 * and the selection of a QListWidget. kCities and kCategories hold repeated names and a name with
 * a trailing blank to exercise the matching rules.
 */
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <climits>

#include "analysis/text_encoding.h"
#include "app_test_main.h"
#include "form_fixture.h"

using mirava::analysis::EncodeSystemCodePage;
using mirava::app::MessageIcon;
using mirava::app::TMainForm;
using mirava::testing::FormFixture;
using mirava::testing::kBom;

namespace {

// Item texts in list order.
QStringList ItemNames(const QListWidget& list) {
  QStringList names;
  for (int i = 0; i < list.count(); ++i) {
    names << list.item(i)->text();
  }
  return names;
}

// The value kept behind an item; nothing for a placeholder.
std::optional<std::string> ItemValue(const QListWidget& list, int index) {
  // The form keeps each item's value under Qt::UserRole; an invalid QVariant marks a placeholder
  // item.
  const QVariant value = list.item(index)->data(Qt::UserRole);
  return value.isValid() ? std::optional(value.toString().toStdString()) : std::nullopt;
}

// Selected item texts in list order; a repeated name appears once for each selected item.
QStringList SelectedNames(const QListWidget& list) {
  QStringList names;
  for (int i = 0; i < list.count(); ++i) {
    if (list.item(i)->isSelected()) {
      names << list.item(i)->text();
    }
  }
  return names;
}

// Selects exactly the items whose text is in names and clears all others, so every item sharing a
// listed name is selected.
void SelectNames(QListWidget& list, const QStringList& names) {
  for (int i = 0; i < list.count(); ++i) {
    list.item(i)->setSelected(names.contains(list.item(i)->text()));
  }
}

// Text of a label or of any button, check boxes included; other widgets give an empty string,
// matching the empty text in the design rows.
QString ControlText(const QWidget& control) {
  if (const auto* label = qobject_cast<const QLabel*>(&control)) {
    return label->text();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
    return button->text();
  }
  return {};
}

// Two "Омск" entries with different values let the tests check how repeated names are selected and
// saved.
const QStringList kCities{"Москва=https://m/moskva/", "Барнаул=https://m/barnaul/",
                          "Омск=https://m/omsk/", "Омск=https://m/omsk2/"};
// "Бары " ends with a blank and "Кафе" appears twice, for the selection-matching tests.
const QStringList kCategories{"Автосервисы=auto/type/service/", "Чип-тюнинг=auto/type/chip/",
                              "Бары =food/type/bars/", "Кафе=food/type/cafe/",
                              "Кафе=food/type/cafe2/"};

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  // One row per control: object name, exact class name, geometry at the design size, and visible
  // text.
  void ControlsMatchTheDesign_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("Label1") << "Label1"
                            << "QLabel" << QRect(8, 8, 158, 26)
                            << "Выберите один или несколько городов (Shift,Ctrl)";
    QTest::newRow("Label3") << "Label3"
                            << "QLabel" << QRect(187, 8, 158, 26)
                            << "Выберите одну или несколько категорий (Shift,Ctrl)";
    QTest::newRow("Label2") << "Label2"
                            << "QLabel" << QRect(559, 21, 28, 13) << "Логи:";
    QTest::newRow("CitiesListBox") << "CitiesListBox"
                                   << "QListWidget" << QRect(8, 40, 173, 635) << "";
    QTest::newRow("CatsListBox") << "CatsListBox"
                                 << "QListWidget" << QRect(187, 40, 366, 635) << "";
    QTest::newRow("LogsMemo") << "LogsMemo"
                              << "QPlainTextEdit" << QRect(559, 40, 723, 634) << "";
    QTest::newRow("StartButton") << "StartButton"
                                 << "QPushButton" << QRect(8, 681, 253, 43) << "СТАРТ";
    QTest::newRow("PauseButton") << "PauseButton"
                                 << "QPushButton" << QRect(267, 682, 75, 18) << "пауза";
    QTest::newRow("StopButton") << "StopButton"
                                << "QPushButton" << QRect(267, 706, 75, 18) << "стоп";
    QTest::newRow("Label5") << "Label5"
                            << "QLabel" << QRect(360, 686, 79, 13) << "Число потоков:";
    QTest::newRow("LimitEdit") << "LimitEdit"
                               << "QSpinBox" << QRect(445, 683, 48, 21) << "";
    QTest::newRow("Label4") << "Label4"
                            << "QLabel" << QRect(504, 687, 197, 13)
                            << "Интервал между запросами к сайту, с:";
    QTest::newRow("IntervalSpinEdit") << "IntervalSpinEdit"
                                      << "QSpinBox" << QRect(703, 683, 43, 21) << "";
    QTest::newRow("UseProxyCheckBox")
        << "UseProxyCheckBox"
        << "QCheckBox" << QRect(360, 710, 233, 17) << "Использовать прокси из файла proxy.txt";
    QTest::newRow("EmailsCheckBox")
        << "EmailsCheckBox"
        << "QCheckBox" << QRect(597, 710, 164, 17) << "собирать e-mail с сайтов";
    QTest::newRow("Label6") << "Label6"
                            << "QLabel" << QRect(763, 680, 423, 39)
                            << "ВАЖНО! Сайт блокирует IP-адрес навсегда при большой интенсивности "
                               "запросов (более 1 потока с интервалом менее 10с). Рекомендуется "
                               "использовать прокси с ротацией для многопоточного сбора с нулевым "
                               "интервалом.";
    QTest::newRow("ProgressBar") << "ProgressBar"
                                 << "QProgressBar" << QRect(0, 730, 1290, 17) << "";
    // The organization base's controls, in the free strip above the log.
    QTest::newRow("OnlyNewCheckBox")
        << "OnlyNewCheckBox"
        << "QCheckBox" << QRect(700, 17, 170, 17) << "только новые организации";
    QTest::newRow("Label7") << "Label7"
                            << "QLabel" << QRect(884, 19, 166, 13)
                            << "обновлять известные через, дн.:";
    QTest::newRow("RefreshDaysEdit") << "RefreshDaysEdit"
                                     << "QSpinBox" << QRect(1052, 15, 52, 21) << "";
    QTest::newRow("ExportBaseButton")
        << "ExportBaseButton"
        << "QPushButton" << QRect(1172, 12, 110, 25) << "выгрузить базу";
  }
  void ControlsMatchTheDesign() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    FormFixture fixture;
    const auto form = fixture.MakeForm();
    form->show();
    // 1290x747 is the size all geometry rows are measured at.
    QCOMPARE(form->size(), QSize(1290, 747));
    const auto* control = form->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    // Exact class name, so a subclass of the expected widget would fail.
    QCOMPARE(control->metaObject()->className(), kind.toLatin1());
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(ControlText(*control), text);
  }

  void WindowAndInitialValues() {
    FormFixture fixture;
    const auto form = fixture.MakeForm();
    QCOMPARE(form->windowTitle(), QString("Парсер организаций Mirava"));
    QCOMPARE(form->font().pixelSize(), 11);
    QCOMPARE(form->StartButton->font().pixelSize(), 19);
    QCOMPARE(form->LimitEdit->minimum(), 1);
    QCOMPARE(form->LimitEdit->maximum(), 1000);
    QCOMPARE(form->LimitEdit->value(), 1);
    QCOMPARE(form->IntervalSpinEdit->minimum(), 0);
    QCOMPARE(form->IntervalSpinEdit->maximum(), INT_MAX);
    QCOMPARE(form->IntervalSpinEdit->value(), 10);
    QVERIFY(!form->UseProxyCheckBox->isChecked());
    QCOMPARE(form->CitiesListBox->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(form->CatsListBox->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Each list row is 13 pixels high.
    QCOMPARE(form->CitiesListBox->visualItemRect(form->CitiesListBox->item(0)).height(), 13);
    QCOMPARE(form->LogsMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    // The log stays editable; CtrlASelectsTheWholeLog relies on a typed key reaching it.
    QVERIFY(!form->LogsMemo->isReadOnly());
  }

  // The whole log goes to the log file; the pane keeps the latest lines only, so its memory does
  // not grow with the run.
  void LogPaneKeepsTheLatestTenThousandLines() {
    FormFixture fixture;
    const auto form = fixture.MakeForm();
    for (int i = 0; i < 10005; ++i) {
      form->AddPlainLine(QString::number(i));
    }
    QCOMPARE(form->LogsMemo->blockCount(), 10000);
    QVERIFY(form->LogsMemo->toPlainText().startsWith("5\n"));
    QVERIFY(form->LogsMemo->toPlainText().endsWith("\n10004"));
  }

  void TabOrder() {
    FormFixture fixture;
    const auto form = fixture.MakeForm();
    // Only these controls are checked: the loop walks the whole focus chain once from StartButton
    // and keeps each listed name the first time it is met, so other widgets in the chain do not
    // matter.
    const QStringList expected{"StartButton",      "LogsMemo",    "LimitEdit",
                               "UseProxyCheckBox", "PauseButton", "StopButton",
                               "CitiesListBox",    "CatsListBox", "IntervalSpinEdit"};
    QStringList order;
    QWidget* widget = form->StartButton;
    do {
      if (expected.contains(widget->objectName()) && !order.contains(widget->objectName())) {
        order << widget->objectName();
      }
      // The focus chain is circular, so the loop ends when it comes back to StartButton.
      widget = widget->nextInFocusChain();
    } while (widget != form->StartButton);
    QCOMPARE(order, expected);
  }

  void AnchorsFollowAResize() {
    FormFixture fixture;
    const auto form = fixture.MakeForm();
    form->show();
    // The window grows by 100 pixels each way. The lists and the log stretch 100 taller, and the
    // log also 100 wider. The bottom row moves 100 down, Label1 stays put, and the progress bar
    // spans the full 1390.
    form->resize(1390, 847);
    QCOMPARE(form->Label1->geometry(), QRect(8, 8, 158, 26));
    QCOMPARE(form->CitiesListBox->geometry(), QRect(8, 40, 173, 735));
    QCOMPARE(form->CatsListBox->geometry(), QRect(187, 40, 366, 735));
    QCOMPARE(form->LogsMemo->geometry(), QRect(559, 40, 823, 734));
    QCOMPARE(form->StartButton->geometry(), QRect(8, 781, 253, 43));
    QCOMPARE(form->StopButton->geometry(), QRect(267, 806, 75, 18));
    QCOMPARE(form->IntervalSpinEdit->geometry(), QRect(703, 783, 43, 21));
    QCOMPARE(form->Label6->geometry(), QRect(763, 780, 423, 39));
    QCOMPARE(form->ProgressBar->geometry(), QRect(0, 830, 1390, 17));
    // Back at the design size the log regains its design geometry, so the anchors also work when
    // the window shrinks.
    form->resize(1290, 747);
    QCOMPARE(form->LogsMemo->geometry(), QRect(559, 40, 723, 634));
  }

  void MissingListFilesKeepThePlaceholders() {
    FormFixture fixture;
    const auto form = fixture.MakeForm();
    // With no list files there is one warning per missing file, cities first, and the design's
    // placeholder items stay in the lists.
    QCOMPARE(fixture.messages.size(), std::size_t{2});
    for (const auto& message : fixture.messages) {
      QCOMPARE(message.Icon, MessageIcon::Warning);
      QCOMPARE(message.Caption, QString("Архив распакован не полностью"));
    }
    QCOMPARE(fixture.messages[0].Text,
             QString("Программа не нашла файл с городами, Вам необходимо распаковать архив "
                     "программы полностью, со всеми файлами"));
    QCOMPARE(fixture.messages[1].Text,
             QString("Программа не нашла файл с рубриками, Вам необходимо распаковать архив "
                     "программы полностью, со всеми файлами"));
    QCOMPARE(ItemNames(*form->CitiesListBox), (QStringList{"Список", "Городов"}));
    QCOMPARE(ItemNames(*form->CatsListBox), (QStringList{"категория1", "2"}));
    QVERIFY(!ItemValue(*form->CitiesListBox, 0).has_value());
    QVERIFY(!ItemValue(*form->CatsListBox, 1).has_value());
    // Selected, the placeholders reach a run as items without a value.
    form->CitiesListBox->item(1)->setSelected(true);
    form->CatsListBox->item(0)->setSelected(true);
    // Placeholders have no stored value, so each reaches the request as an empty optional rather
    // than being dropped.
    const mirava::engine::RunRequest request = form->MakeRunRequest();
    QCOMPARE(request.Cities.size(), std::size_t{1});
    QVERIFY(!request.Cities[0].has_value());
    QCOMPARE(request.Categories.size(), std::size_t{1});
    QVERIFY(!request.Categories[0].has_value());
  }

  void ListsComeFromTheirFiles() {
    FormFixture fixture;
    // cities.txt in the system code page without a mark and with LF; categories with a TAB.
    fixture.Write("cities.txt", "Омск=https://m/omsk/\nТула=http://m/tula/?a=b");
    fixture.Write("categories.txt",
                  kBom + QByteArray("Бары\tи пабы=food/bars/\r\nКафе=food/cafe/\r\n"));
    const auto form = fixture.MakeForm();
    form->show();
    // Lets any queued message box come up before checking that none did.
    QCoreApplication::processEvents();
    QVERIFY(fixture.messages.empty());
    QCOMPARE(ItemNames(*form->CitiesListBox), (QStringList{"Омск", "Тула"}));
    const QListWidget& cities = *form->CitiesListBox;
    QCOMPARE(ItemValue(cities, 0).value(), std::string("https://m/omsk/"));
    QCOMPARE(ItemValue(cities, 1).value(), std::string("http://m/tula/?a=b"));
    // A TAB in a name is shown as five blanks, and that widened text is the item's name.
    QCOMPARE(ItemNames(*form->CatsListBox), (QStringList{"Бары     и пабы", "Кафе"}));
    QCOMPARE(ItemValue(*form->CatsListBox, 0).value(), std::string("food/bars/"));

    // A start hands the run the selected values in list order, the limits, the proxy switch and
    // the folder.
    form->CitiesListBox->item(1)->setSelected(true);
    // The cities are selected in reverse order, yet the request lists them in list order.
    form->CitiesListBox->item(0)->setSelected(true);
    form->CatsListBox->item(1)->setSelected(true);
    form->LimitEdit->setValue(7);
    form->IntervalSpinEdit->setValue(3);
    form->UseProxyCheckBox->setChecked(true);
    const mirava::engine::RunRequest request = form->MakeRunRequest();
    using Values = std::vector<std::optional<std::string>>;
    QCOMPARE(request.Cities, (Values{"https://m/omsk/", "http://m/tula/?a=b"}));
    QCOMPARE(request.Categories, (Values{"food/cafe/"}));
    QCOMPARE(request.ThreadsLimit, 7);
    QCOMPARE(request.IntervalSec, 3);
    QVERIFY(request.UseProxy);
    QCOMPARE(QString::fromStdString(request.Folder), fixture.Path(""));
  }

  // Mistakes in the list files are skipped and told at start-up: one message box for both files,
  // one log line for each, naming the file and the line numbers; an empty file says so.
  void ListFileMistakesAreToldOnceAtStartUp() {
    FormFixture fixture;
    fixture.Write("cities.txt", "Омск= https://m/omsk/ \nnoequals\n\nТула=a=b\n=https://m/x/");
    // A mark followed only by blank lines counts as an empty file.
    fixture.Write("categories.txt", kBom + QByteArray("\r\n\r\n"));
    const auto form = fixture.MakeForm();
    form->show();
    QCOMPARE(ItemNames(*form->CitiesListBox), QStringList{"Омск"});
    QCOMPARE(ItemValue(*form->CitiesListBox, 0).value(), std::string("https://m/omsk/"));
    QCOMPARE(form->CatsListBox->count(), 0);
    // QTRY_COMPARE because the message box arrives through the event loop after show.
    QTRY_COMPARE(fixture.messages.size(), std::size_t{1});
    const auto& message = fixture.messages[0];
    QCOMPARE(message.Icon, MessageIcon::Warning);
    QVERIFY2(message.Text.contains("В файле cities.txt пропущены строки с ошибками (3), номера "
                                   "строк: 2, 4, 5"),
             qPrintable(message.Text));
    QVERIFY2(message.Text.contains("Файл categories.txt пуст"), qPrintable(message.Text));
    // The message names line numbers only, never the text of the bad lines.
    QVERIFY2(!message.Text.contains("noequals"), qPrintable(message.Text));
    const QStringList log = form->LogsMemo->toPlainText().split('\n');
    QCOMPARE(log.filter("cities.txt").size(), 1);
    QCOMPARE(log.filter("categories.txt").size(), 1);
    QVERIFY(log.filter("cities.txt")[0].startsWith(mirava::testing::kStamp));
  }

  void OneLineCategoryFileGivesAnEmptyList() {
    FormFixture fixture;
    // A category file of a single line gives no items and no warning, while the same city file
    // gives one item.
    fixture.WriteLists({"Омск=https://m/omsk/"}, {"Кафе=food/cafe/"});
    const auto form = fixture.MakeForm();
    QVERIFY(fixture.messages.empty());
    QCOMPARE(form->CatsListBox->count(), 0);
    QCOMPARE(ItemNames(*form->CitiesListBox), QStringList{"Омск"});
  }

  // The saved selection comes back by its rules, and the names that no longer exist are
  // reported once, as plain text after the greeting.
  void ShowRestoresTheSavedSelection() {
    FormFixture fixture;
    // Longer than the lists show, so that they can scroll.
    QStringList filler;
    QStringList city_filler;
    // 80 filler items per list make both lists taller than their view, so they can scroll.
    for (int i = 0; i < 80; ++i) {
      filler << QString("Пункт %1=x/").arg(i);
      city_filler << QString("Пункт %1=https://m/x/").arg(i);
    }
    fixture.WriteLists(kCities + city_filler, kCategories + filler);
    // Case is ignored, so "омск" selects both "Омск" items, while "Барнаул " with its trailing
    // blank selects nothing and is not reported.
    fixture.Write("selection1.txt", "омск\r\nБарнаул \r\n");
    // Written by another tool: no mark, so read in the system code page.
    fixture.Write("selection2.txt", " бары\r\nкафе\r\nСуши\r\nРыба\r\n");
    const auto form = fixture.MakeForm();
    form->show();
    QCOMPARE(SelectedNames(*form->CitiesListBox), (QStringList{"Омск", "Омск"}));
    // " бары" selects "Бары " and "кафе" selects only the first "Кафе"; the two unknown names
    // follow the greeting in the log.
    QCOMPARE(SelectedNames(*form->CatsListBox), (QStringList{"Бары ", "Кафе"}));
    QVERIFY(!form->CatsListBox->item(4)->isSelected());  // the second "Кафе"
    QCOMPARE(form->LogsMemo->toPlainText(),
             QString("Спасибо, что пользуетесь парсером от сервиса Tervona!\n"
                     "Не удалось отметить рубрики:\nСуши\nРыба\n"));
    // A selection below the first item moves each list one line down.
    QCOMPARE(form->CitiesListBox->verticalScrollBar()->value(), 1);
    QCOMPARE(form->CatsListBox->verticalScrollBar()->value(), 1);
  }

  void MissingSelectionFilesSelectTheDefaults() {
    FormFixture fixture;
    // With no selection files the defaults are "Барнаул" and "Чип-тюнинг"; this category list
    // lacks the latter, so no category is selected and the name is reported.
    fixture.WriteLists(kCities, {"Автосервисы=a/", "Кафе=b/"});
    const auto form = fixture.MakeForm();
    form->show();
    QCOMPARE(SelectedNames(*form->CitiesListBox), QStringList{"Барнаул"});
    QVERIFY(SelectedNames(*form->CatsListBox).isEmpty());
    QVERIFY(form->LogsMemo->toPlainText().endsWith("\nНе удалось отметить рубрики:\nЧип-тюнинг\n"));
  }

  void EmptySelectionFilesSelectNothing() {
    FormFixture fixture;
    fixture.WriteLists(kCities, kCategories);
    // An empty city file and a category file holding only the mark both mean "select nothing", not
    // "use the defaults", and add no report after the greeting.
    fixture.Write("selection1.txt", "");
    fixture.Write("selection2.txt", kBom);
    const auto form = fixture.MakeForm();
    form->show();
    QVERIFY(SelectedNames(*form->CitiesListBox).isEmpty());
    QVERIFY(SelectedNames(*form->CatsListBox).isEmpty());
    QCOMPARE(form->LogsMemo->toPlainText(),
             QString("Спасибо, что пользуетесь парсером от сервиса Tervona!"));
    QCOMPARE(form->CitiesListBox->verticalScrollBar()->value(), 0);
  }

  void SettingsAtStart_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("interval");
    QTest::newRow("no file") << QByteArray("<none>") << false << 1 << 10;
    QTest::newRow("stored interval survives")
        << QByteArray("[Settings]\r\nUseProxy=0\r\nThreads=4\r\nInterval=25\r\n") << false << 4
        << 25;
    QTest::newRow("stored interval with proxies")
        << QByteArray("[Settings]\r\nUseProxy=1\r\nThreads=8\r\nInterval=3\r\n") << true << 8 << 3;
    QTest::newRow("no interval: the proxy rule decides")
        << QByteArray("[Settings]\r\nUseProxy=1\r\n") << true << 1 << 0;
    QTest::newRow("not numbers: defaults")
        << QByteArray("[Settings]\r\nUseProxy=yes\r\nThreads=many\r\nInterval=\r\n") << false << 1
        << 10;
    QTest::newRow("out of the editors' ranges")
        << QByteArray("[Settings]\r\nThreads=5000\r\nInterval=-5\r\n") << false << 1000 << 0;
  }
  void SettingsAtStart() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, proxy);
    QFETCH(int, threads);
    QFETCH(int, interval);
    FormFixture fixture;
    fixture.WriteLists(kCities, kCategories);
    if (ini != "<none>") {
      fixture.Write("settings.ini", ini);
    }
    const auto form = fixture.MakeForm();
    form->show();
    QCOMPARE(form->UseProxyCheckBox->isChecked(), proxy);
    QCOMPARE(form->LimitEdit->value(), threads);
    QCOMPARE(form->IntervalSpinEdit->value(), interval);
  }

  // Ticking the proxy box by mouse sets the interval to 0 and unticking sets it to 10, overwriting
  // the typed values 33 and 5; the click lands 6 pixels in from the box's left edge.
  void ProxyClickSetsTheInterval() {
    FormFixture fixture;
    const auto form = fixture.MakeForm();
    form->show();
    form->IntervalSpinEdit->setValue(33);
    QTest::mouseClick(form->UseProxyCheckBox, Qt::LeftButton, {},
                      QPoint(6, form->UseProxyCheckBox->height() / 2));
    QVERIFY(form->UseProxyCheckBox->isChecked());
    QCOMPARE(form->IntervalSpinEdit->value(), 0);
    form->IntervalSpinEdit->setValue(5);
    QTest::mouseClick(form->UseProxyCheckBox, Qt::LeftButton, {},
                      QPoint(6, form->UseProxyCheckBox->height() / 2));
    QVERIFY(!form->UseProxyCheckBox->isChecked());
    QCOMPARE(form->IntervalSpinEdit->value(), 10);
  }

  void CtrlASelectsTheWholeLog() {
    FormFixture fixture;
    const auto form = fixture.MakeForm();
    form->show();
    form->LogsMemo->setPlainText("одна\nдве");
    for (const auto modifiers : {Qt::KeyboardModifiers(Qt::ControlModifier),
                                 Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}) {
      form->LogsMemo->moveCursor(QTextCursor::End);
      QTest::keyClick(form->LogsMemo, Qt::Key_A, modifiers);
      // Both Ctrl+A and Ctrl+Shift+A select the whole log; selectedText reports the line break as
      // U+2029.
      QCOMPARE(form->LogsMemo->textCursor().selectedText(), QString("одна\u2029две"));
    }
    form->LogsMemo->moveCursor(QTextCursor::End);
    // A plain A is typed at the end, so the shortcut handling does not swallow ordinary keys.
    QTest::keyClick(form->LogsMemo, Qt::Key_A);
    QCOMPARE(form->LogsMemo->toPlainText(), QString("одна\nдвеa"));
  }

  void StartNeedsACityAndACategory_data() {
    QTest::addColumn<QStringList>("cities");
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<QString>("line");
    // With both lists empty only the city line is shown.
    QTest::newRow("nothing selected: the city line wins")
        << QStringList{} << QStringList{} << "Ни один город не выбран, старт невозможен";
    QTest::newRow("no category") << QStringList{"Омск"} << QStringList{}
                                 << "Ни одна рубрика не выбрана, старт невозможен. Кликните по "
                                    "нужной рубрике для её выбора.";
    QTest::newRow("no city") << QStringList{} << QStringList{"Кафе"}
                             << "Ни один город не выбран, старт невозможен";
  }
  void StartNeedsACityAndACategory() {
    QFETCH(QStringList, cities);
    QFETCH(QStringList, categories);
    QFETCH(QString, line);
    FormFixture fixture;
    fixture.WriteLists(kCities, kCategories);
    const auto form = fixture.MakeForm();
    form->show();
    SelectNames(*form->CitiesListBox, cities);
    SelectNames(*form->CatsListBox, categories);
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    QCOMPARE(form->LogsMemo->toPlainText(), line);  // the greeting was cleared first
    // No run was started: the scraper reference stays expired and Start stays enabled.
    QVERIFY(form->CurrentScraper.expired());
    QVERIFY(form->StartButton->isEnabled());
  }

  // Pause and stop without a run change nothing and log nothing.
  void RunControlsWithoutARunDoNothing() {
    FormFixture fixture;
    const auto form = fixture.MakeForm();
    form->show();
    form->LogsMemo->clear();
    // The progress value must stay at 50 after both clicks.
    form->ProgressBar->setValue(50);
    form->PauseButtonClick();
    form->StopButtonClick();
    QCOMPARE(form->LogsMemo->toPlainText(), QString());
    QCOMPARE(form->ProgressBar->value(), 50);
  }

  void CloseSavesSettingsAndSelection() {
    FormFixture fixture;
    fixture.WriteLists(kCities, {"Бары\tи пабы=b/", "Кафе=c/", "Суши=s/"});
    // The existing [Window] section is kept, and [Settings] is appended after a blank line.
    fixture.Write("settings.ini", "[Window]\r\nLeft=3\r\n");
    {
      const auto form = fixture.MakeForm();
      form->show();
      SelectNames(*form->CitiesListBox, {"Омск", "Москва"});
      SelectNames(*form->CatsListBox, {"Бары     и пабы", "Суши"});
      form->UseProxyCheckBox->setChecked(true);
      form->LimitEdit->setValue(12);
      form->IntervalSpinEdit->setValue(7);
      QVERIFY(form->close());
      // A normal close asks for no process exit.
      QVERIFY(fixture.exits.empty());
    }
    QCOMPARE(fixture.Read("settings.ini"),
             QByteArray("[Window]\r\nLeft=3\r\n\r\n[Settings]\r\nUseProxy=1\r\nThreads=12\r\n"
                        "Interval=7\r\n"));
    // The system's code page: UTF-8 here, the ANSI code page on Windows.
    QCOMPARE(fixture.Read("selection1.txt"),
             QByteArray::fromStdString(EncodeSystemCodePage(u"Москва\r\nОмск\r\nОмск\r\n")));
    // The category selection is saved as UTF-8 with the mark and keeps the widened name; the city
    // selection is saved in list order with "Омск" twice, because both items were selected.
    QCOMPARE(fixture.Read("selection2.txt"), kBom + QByteArray("Бары     и пабы\r\nСуши\r\n"));

    // The next start shows the same selection, the widened name included.
    const auto again = fixture.MakeForm();
    again->show();
    QCOMPARE(SelectedNames(*again->CatsListBox), (QStringList{"Бары     и пабы", "Суши"}));
    QCOMPARE(again->IntervalSpinEdit->value(), 7);
    // Clearing both selections saves an empty city file and a category file holding only the mark.
    SelectNames(*again->CitiesListBox, {});
    SelectNames(*again->CatsListBox, {});
    again->close();
    QCOMPARE(fixture.Read("selection1.txt"), QByteArray());
    QCOMPARE(fixture.Read("selection2.txt"), kBom);
  }

  // A file that cannot be written is reported once, naming it; the rest is still saved and the
  // window still closes.
  void CloseReportsAFileItCannotWrite() {
    FormFixture fixture;
    fixture.WriteLists(kCities, kCategories);
    // A folder with the file's name makes selection1.txt impossible to write.
    QVERIFY(QDir().mkdir(fixture.Path("selection1.txt")));
    const auto form = fixture.MakeForm();
    form->show();
    QVERIFY(form->close());
    QVERIFY(!form->isVisible());
    QCOMPARE(fixture.messages.size(), std::size_t{1});
    QCOMPARE(fixture.messages[0].Icon, MessageIcon::Warning);
    QVERIFY(fixture.messages[0].Text.startsWith("Не удалось сохранить файл " +
                                                fixture.Path("selection1.txt") + ": "));
    // The report is a single line.
    QVERIFY(!fixture.messages[0].Text.contains("\n"));
    // settings.ini is still written, and selection2.txt holds the default "Чип-тюнинг" selected at
    // start.
    QVERIFY(fixture.Read("settings.ini").startsWith("[Settings]\r\n"));
    QCOMPARE(fixture.Read("selection2.txt"), kBom + QByteArray("Чип-тюнинг\r\n"));
  }

  // Started from a temporary folder: the warning, then the process ends; nothing further is
  // loaded and nothing is saved.
  void FailedFolderCheckEndsTheProcess() {
    // The "TEMP" argument gives a folder that the form's start-up check takes for a temporary one.
    FormFixture fixture("TEMP");
    fixture.WriteLists(kCities, kCategories);
    fixture.Write("settings.ini", "[Settings]\r\nThreads=9\r\n");
    const auto form = fixture.MakeForm();
    form->show();
    QCOMPARE(fixture.messages.size(), std::size_t{1});
    QCOMPARE(fixture.messages[0].Icon, MessageIcon::None);
    QCOMPARE(fixture.messages[0].Caption, QString("Внимание!"));
    QVERIFY(fixture.messages[0].Text.startsWith("Программа запущена из временной папки!\r\n"));
    // The fixture records one exit request with code 1 instead of ending the test process.
    QCOMPARE(fixture.exits, std::vector<int>{1});
    // Nothing was loaded: no greeting, and the threads value stays at its default of 1 despite
    // Threads=9.
    QCOMPARE(form->LogsMemo->toPlainText(), QString());
    QCOMPARE(form->LimitEdit->value(), 1);
    form->close();
    // Closing after the failed check leaves settings.ini untouched and writes no selection file.
    QCOMPARE(fixture.Read("settings.ini"), QByteArray("[Settings]\r\nThreads=9\r\n"));
    QVERIFY(!QFile::exists(fixture.Path("selection1.txt")));
  }
};

MIRAVA_APP_TEST(MainFormTest)
#include "main_form_test.moc"
