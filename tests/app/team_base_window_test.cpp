// The window's "база…": the folder's own base or a team's PostgreSQL server, kept in
// settings.ini without a password, and a server that cannot be used stopping the start with a
// message box before anything is written.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/base_dialog.h"
#include "app_test_main.h"
#include "form_fixture.h"

using mirava::app::BaseDialog;
using mirava::testing::FormFixture;

namespace {

struct BaseWindow {
  BaseWindow() {
    fixture.WriteLists({"Барнаул=http://127.0.0.1:1/barnaul/"}, {"Кафе=kafe/", "Бары=bary/"});
    fixture.Write("selection1.txt", "Барнаул\r\n");
    fixture.Write("selection2.txt",
                  "\xEF\xBB\xBF"
                  "Кафе\r\n");
    form = fixture.MakeForm();
    form->show();
  }

  BaseDialog& Open() {
    form->BaseButton->click();
    Q_ASSERT(form->BaseWindow != nullptr);
    return *form->BaseWindow;
  }

  QByteArray Settings() const {
    QFile file(fixture.Path("settings.ini"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  FormFixture fixture;
  std::unique_ptr<mirava::app::TMainForm> form;
};

}  // namespace

class TeamBaseWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void KeepsTheServersAddressWithoutAPasswordOrTheFoldersOwnFile() {
    BaseWindow window;
    {
      BaseDialog& dialog = window.Open();
      QCOMPARE(dialog.AddressEdit->text(), QString());
      struct Refused {
        QString Address;
        QString Reason;
      };
      for (const Refused& refused :
           {Refused{"mysql://team@db.example/crm", "пишется как postgresql://"},
            Refused{"postgresql://team:secret@db.example:5432/crm", "PGPASSWORD"},
            Refused{"postgresql://team@db.example/crm?password=secret", "PGPASSWORD"}}) {
        dialog.AddressEdit->setText(refused.Address);
        dialog.SaveButton->click();
        QVERIFY2(dialog.StatusLabel->text().contains(refused.Reason),
                 qPrintable(dialog.StatusLabel->text()));
        QVERIFY(!window.Settings().contains("Base"));
      }
      dialog.AddressEdit->setText("  postgresql://team@db.example:5432/crm?sslmode=require ");
      dialog.SaveButton->click();
    }
    QTRY_VERIFY(window.form->BaseWindow == nullptr);
    QVERIFY(
        window.Settings().contains("Base=postgresql://team@db.example:5432/crm?sslmode=require"));
    QVERIFY(window.form->LogsMemo->toPlainText().contains(
        "База организаций: общая, на сервере postgresql://db.example:5432/crm"));

    // Opened again it shows the address kept; emptied, the folder's own file again.
    BaseDialog& again = window.Open();
    QCOMPARE(again.AddressEdit->text(),
             QStringLiteral("postgresql://team@db.example:5432/crm?sslmode=require"));
    again.AddressEdit->clear();
    again.SaveButton->click();
    QTRY_VERIFY(window.form->BaseWindow == nullptr);
    QVERIFY(window.Settings().contains("Base=\r\n"));
    QVERIFY(window.form->LogsMemo->toPlainText().contains(
        "База организаций: своя, файл organizations.db папки"));
  }

  void AServerThatCannotBeUsedStopsTheStartWithItsReason() {
    BaseWindow window;
    // Port 1 of the loopback: nobody listens there.
    window.fixture.Write("settings.ini",
                         "[Settings]\r\nBase=postgresql://team@127.0.0.1:1/crm\r\n");
    window.form->StartButton->click();
    QTRY_COMPARE(window.fixture.messages.size(), std::size_t{1});
    QCOMPARE(window.fixture.messages[0].Caption, QStringLiteral("База организаций недоступна"));
    QVERIFY2(window.fixture.messages[0].Text.startsWith(
                 "База организаций postgresql://127.0.0.1:1/crm недоступна: "),
             qPrintable(window.fixture.messages[0].Text));
    QTRY_VERIFY(window.form->StartButton->isEnabled());
    QVERIFY(window.form->LogsMemo->toPlainText().contains(
        "Общая база организаций недоступна, старт невозможен"));
    QVERIFY(QDir(window.fixture.Path("")).entryList({"data*", "log*"}, QDir::Files).isEmpty());
  }
};

MIRAVA_APP_TEST(TeamBaseWindowTest)
#include "team_base_window_test.moc"
