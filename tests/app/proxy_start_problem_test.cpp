// The window's words for a start with the proxy box ticked and no proxy in proxy.txt.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "app/proxy_start_problem.h"
#include "app_test_main.h"
#include "test_files.h"

using mirava::app::ProxyStartProblem;
using mirava::testing::WriteBytes;

class ProxyStartProblemTest : public QObject {
  Q_OBJECT

 private slots:
  void TheStartCheckSaysWhyAProxyRunCannotStart() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("proxy.txt");
    struct Row {
      const char* name;
      const char* bytes;  // nullptr: no file
      const char* why;    // nullptr: the run may start
    };
    const Row rows[] = {
        {"missing", nullptr, "файла proxy.txt нет"},
        {"empty", "", "файл proxy.txt пуст"},
        {"byte-order mark and line breaks only", "\xEF\xBB\xBF\r\n\r\n \t\r\n",
         "файл proxy.txt пуст"},
        {"no usable line", "10.0.0.1\r\nuser:pw@host\r\n", "нет ни одной годной строки"},
        {"one usable line among bad ones", "\r\nbad\r\nuser:pw@host:3128\r\n", nullptr},
    };
    for (const Row& row : rows) {
      QFile::remove(path);
      if (row.bytes != nullptr) {
        WriteBytes(path, row.bytes);
      }
      const std::optional<QString> problem = ProxyStartProblem(path.toStdString());
      if (row.why == nullptr) {
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        continue;
      }
      QVERIFY2(problem, row.name);
      QVERIFY2(problem->contains(QString::fromUtf8(row.why)), qPrintable(*problem));
      // What to do: fix the file or clear the box and go direct with the interval.
      QVERIFY2(problem->contains(QStringLiteral("снимите галочку")), qPrintable(*problem));
      QVERIFY2(problem->contains(QStringLiteral("интервалом")), qPrintable(*problem));
    }

    // A file the program may not read, where the system can make one: not on Windows, where
    // permissions only make a file read-only, and not for root, who reads every file.
    WriteBytes(path, "user:pw@host:3128\n");
    const bool unreadable = QFile::setPermissions(path, QFileDevice::Permissions());
    if (QFile probe(path); unreadable && !probe.open(QIODevice::ReadOnly)) {
      const std::optional<QString> problem = ProxyStartProblem(path.toStdString());
      QVERIFY(problem);
      QVERIFY2(problem->contains(QStringLiteral("не удалось прочитать")), qPrintable(*problem));
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }

  // The operator reads the box's own label and the line forms, word for word.
  void TheMessageNamesTheBoxAsItIsLabelled() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::optional<QString> problem =
        ProxyStartProblem(folder.filePath("proxy.txt").toStdString());
    QVERIFY(problem);
    QCOMPARE(*problem,
             QStringLiteral("Галочка «Использовать прокси из файла proxy.txt» стоит, но файла "
                            "proxy.txt нет в папке программы. Впишите в proxy.txt прокси, по "
                            "одному в строке (host:port, user:password@host:port или "
                            "host:port;user;password), или снимите галочку «Использовать прокси "
                            "из файла proxy.txt», чтобы работать напрямую: тогда запросы идут по "
                            "одному с заданным интервалом."));
    // The end of the run's own line when the box is ticked during a run without proxies.
    QCOMPARE(QString::fromStdString(mirava::app::NoUsableProxyRemedy()),
             QStringLiteral("Снимите галочку «Использовать прокси из файла proxy.txt» или "
                            "остановите работу и исправьте proxy.txt"));
  }
};

MIRAVA_APP_TEST(ProxyStartProblemTest)
#include "proxy_start_problem_test.moc"
