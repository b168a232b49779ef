// The window's side of the e-mails from the organizations' own sites: "собирать e-mail с сайтов"
// goes into the run and into settings.ini (only once ticked), and a run with it gives the
// results file its thirteenth column without holding the window up.
#include <QCheckBox>
#include <QDir>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>

#include "app_test_main.h"
#include "form_fixture.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_site.h"

using mirava::app::TMainForm;
using mirava::testing::DirectorySize;
using mirava::testing::FakeDirectory;
using mirava::testing::FakeSite;
using mirava::testing::FormFixture;

namespace {

// Upper bound for both waits at the end of a run: the final log line and the scraper's expiry.
constexpr int kRunTimeoutMs = 60000;

}  // namespace

class EmailWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A fresh folder shows the box unticked and gives a request without e-mails; a folder whose
  // settings tick it shows it ticked, and unticking it is then saved.
  void TheBoxAndItsSetting() {
    FormFixture untouched;
    {
      const auto form = untouched.MakeForm();
      form->show();
      QCOMPARE(form->EmailsCheckBox->text(), QStringLiteral("собирать e-mail с сайтов"));
      QVERIFY(!form->EmailsCheckBox->isChecked());
      QVERIFY(!form->MakeRunRequest().CollectEmails);
      QVERIFY(form->close());
    }
    // Closing writes settings.ini, yet the key stays out of it while the box was never ticked.
    QVERIFY2(!untouched.Read("settings.ini").contains("CollectEmails"),
             "a folder that never used it keeps its settings as they were");

    FormFixture ticked;
    ticked.Write("settings.ini", "[Settings]\r\nCollectEmails=1\r\n");
    {
      const auto form = ticked.MakeForm();
      form->show();
      QVERIFY(form->EmailsCheckBox->isChecked());
      QVERIFY(form->MakeRunRequest().CollectEmails);
      form->EmailsCheckBox->setChecked(false);
      QVERIFY(form->close());
    }
    // Once the key has been there, unticking is saved as 0 rather than dropped.
    QVERIFY(ticked.Read("settings.ini").contains("CollectEmails=0\r\n"));
  }

  void ARunWithTheBoxTickedWritesTheEmailColumn() {
    // The site and the directory are taken from one served object, so the cities' values below
    // point at the site that serves the organizations' pages.
    mirava::testing::DirectoryWithOwnSites served({.Seed = 7, .Size = DirectorySize::Small});
    FakeSite& site = served.Site();
    FakeDirectory& directory = served.Directory();
    FormFixture fixture;
    QStringList cities;
    QStringList categories;
    // selection2.txt starts with the UTF-8 byte order mark and names every category;
    // selection1.txt names only the first city.
    QByteArray category_selection = "\xEF\xBB\xBF";
    for (std::size_t city = 0; city < directory.Cities().size(); ++city) {
      cities << QString::fromStdString(directory.Cities()[city].Name + "=" +
                                       directory.CityValue(site.Origin(), city));
    }
    for (const auto& category : directory.Categories()) {
      categories << QString::fromStdString(category.Name + "=" + category.Path);
      category_selection += QByteArray::fromStdString(category.Name + "\r\n");
    }
    fixture.WriteLists(cities, categories);
    fixture.Write("selection1.txt", QByteArray::fromStdString(directory.Cities()[0].Name + "\r\n"));
    fixture.Write("selection2.txt", category_selection);
    // The settings have no CollectEmails key; the box is ticked by hand below, so the request
    // takes the switch from the control.
    fixture.Write("settings.ini", "[Settings]\r\nInterval=0\r\nThreads=4\r\n");

    const auto form = fixture.MakeForm();
    form->show();
    form->EmailsCheckBox->setChecked(true);
    form->StartButtonClick();
    QTRY_VERIFY_WITH_TIMEOUT(
        form->LogsMemo->toPlainText().contains("Работа завершена, лог записан"), kRunTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(form->CurrentScraper.expired(), kRunTimeoutMs);
    const QString log = form->LogsMemo->toPlainText();
    // The log's summary of the collection must name where e-mails were found and carry an ",
    // E-mail " count.
    QVERIFY2(log.contains(QStringLiteral("E-mail с сайтов: найдены у ")), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral(", E-mail ")));
    const QStringList results = QDir(fixture.Path("")).entryList({"data*.tab"});
    QCOMPARE(results.size(), 1);
    const QByteArray bytes = fixture.Read(results[0]);
    // The header line of the results file must end with the "TG" column followed by "E-mail".
    QVERIFY(bytes.left(bytes.indexOf("\r\n")).endsWith("\"TG\"\t\"E-mail\""));
    QVERIFY(form->close());
    // Closing after the run saves the box as ticked.
    QVERIFY(fixture.Read("settings.ini").contains("CollectEmails=1\r\n"));
  }
};

MIRAVA_APP_TEST(EmailWindowTest)
#include "email_window_test.moc"
