/*
 * Runs one selection through the window and through the command-line program against the same fake
 * directory and site, then requires the two results files to match byte for byte. Each run gets
 * its own FormFixture folder, with the same list files written into both. The window run is driven
 * to its end by waiting on its final log line and on the expiry of its scraper reference, and only
 * after that is the command-line process started. OnlyResultsFile turns a missing or extra results
 * file into a marker text, so the final comparison fails and shows the count.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

#include "app_test_main.h"
#include "form_fixture.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_site.h"

using mirava::testing::DirectorySize;
using mirava::testing::FakeDirectory;
using mirava::testing::FakeSite;
using mirava::testing::FormFixture;

namespace {

// Only a single data*.tab file is read; with zero or several the marker (for example "<2 results
// files>") can never equal a real file, so QCOMPARE fails and shows the count.
QByteArray OnlyResultsFile(const FormFixture& fixture) {
  const QStringList files = QDir(fixture.Path("")).entryList({"data*.tab"});
  if (files.size() != 1) {
    return "<" + QByteArray::number(files.size()) + " results files>";
  }
  return fixture.Read(files[0]);
}

// The command-line program: a full path on Linux, beside the test program on Windows.
QString CliPath() {
  // MIRAVA_CLI_PATH comes from the build; a relative value is joined to the test program's own
  // folder.
  const QString path = MIRAVA_CLI_PATH;
  return QFileInfo(path).isAbsolute() ? path : QCoreApplication::applicationDirPath() + "/" + path;
}

}  // namespace

// The two front ends run the same core: for one selection, mirava-cli writes the results file
// the window writes, byte for byte.
class CliCompareTest : public QObject {
  Q_OBJECT

 private slots:
  void CliWritesTheWindowsResultsFile() {
    // Both runs share this one seeded directory, so they see the same organizations.
    FakeDirectory directory({.Seed = 7, .Size = DirectorySize::Small, .PageBytes = 2000});
    FakeSite site;
    directory.Attach(site);
    QStringList cities;
    // Each list line is "name=value"; a city's value is built from the fake site's origin, so
    // requests go to the local site.
    for (std::size_t city = 0; city < directory.Cities().size(); ++city) {
      cities << QString::fromStdString(directory.Cities()[city].Name + "=" +
                                       directory.CityValue(site.Origin(), city));
    }
    QStringList categories;
    for (const auto& category : directory.Categories()) {
      categories << QString::fromStdString(category.Name + "=" + category.Path);
    }
    // City 1 and the first two categories form the selection given to both front ends.
    const QString city = QString::fromStdString(directory.Cities()[1].Name);
    const QString first = QString::fromStdString(directory.Categories()[0].Name);
    const QString second = QString::fromStdString(directory.Categories()[1].Name);

    FormFixture window_folder;
    window_folder.WriteLists(cities, categories);
    window_folder.Write("selection1.txt", city.toUtf8() + "\r\n");
    window_folder.Write("selection2.txt", (first + "\r\n" + second + "\r\n").toUtf8());
    // One thread and zero interval match the --threads 1 --interval 0 given to the command-line
    // run below.
    window_folder.Write("settings.ini", "[Settings]\r\nThreads=1\r\nInterval=0\r\n");
    {
      // The form lives only inside this block, so it is gone before the results file is read and
      // the command-line program starts.
      const auto form = window_folder.MakeForm();
      form->show();
      form->StartButtonClick();
      // The events reach the window after the run has announced them; the log's last line
      // comes once the results file is closed.
      QTRY_VERIFY_WITH_TIMEOUT(form->LogsMemo->toPlainText().contains("Работа завершена"), 120000);
      QVERIFY2(form->LogsMemo->toPlainText().contains("Сбор данных завершен"),
               qPrintable(form->LogsMemo->toPlainText()));
      QTRY_VERIFY_WITH_TIMEOUT(form->CurrentScraper.expired(), 30000);
    }
    const QByteArray window_results = OnlyResultsFile(window_folder);
    // More than two CRLFs means more than a header line, so two near-empty files cannot pass the
    // comparison.
    QVERIFY(window_results.count("\r\n") > 2);

    FormFixture cli_folder;
    cli_folder.WriteLists(cities, categories);
    QProcess cli;
    // The categories are passed in the reverse of their order in selection2.txt, so equal bytes
    // also show that the order of --category does not change the file.
    cli.start(CliPath(),
              {"--folder", cli_folder.Path(""), "--city", city, "--category", second, "--category",
               first, "--threads", "1", "--interval", "0", "--no-open"});
    QVERIFY(cli.waitForFinished(120000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(OnlyResultsFile(cli_folder), window_results);
  }
};

MIRAVA_APP_TEST(CliCompareTest)
#include "cli_compare_test.moc"
