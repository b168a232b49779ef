// What only a team's server base has: refusals before anything is written, a password that no
// message shows, the copies' runs told apart by their places, text the server would refuse.
#include "base/server_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/organization_row.h"
#include "base/base_error.h"
#include "base/server_connection.h"
#include "tests/base/base_under_test.h"

namespace mirava::base {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Only the link and the organization columns are set; the others stay default.
analysis::OrganizationRow Row(const std::string& link) {
  analysis::OrganizationRow row;
  row[analysis::kLinkColumn] = link;
  row[analysis::kOrganizationColumn] = "Шиномонтаж";
  return row;
}

// The address with its password replaced.
std::string WithPassword(const std::string& address, const std::string& password) {
  const std::size_t colon = address.find(':', std::string("postgresql://").size());
  const std::size_t at = address.find('@');
  return address.substr(0, colon + 1) + password + address.substr(at);
}

std::string PasswordOf(const std::string& address) {
  // The text between that colon and the '@'.
  const std::size_t colon = address.find(':', std::string("postgresql://").size());
  return address.substr(colon + 1, address.find('@') - colon - 1);
}

// Each case fills a fresh database with content that is not a current base. Opening it must fail
// with the given problem and Russian reason. A version table whose column allows NULL counts as
// another program's. Afterwards the public schema must still hold exactly the one table the setup
// made.
TEST(ServerBaseTest, ADatabaseOfAnotherProgramOrANewerBaseIsRefusedUntouched) {
  struct Case {
    const char* Name;
    const char* Setup;
    BaseProblem Problem;
    const char* Reason;
  };
  for (const Case& c : {
           Case{"another program's tables", "CREATE TABLE invoices (id integer)",
                BaseProblem::Foreign, "таблицы другой программы"},
           Case{"a newer base",
                "CREATE TABLE mirava_base (version integer NOT NULL); "
                "INSERT INTO mirava_base VALUES (99)",
                BaseProblem::TooNew, "более новая версия программы (версия базы 99"},
           Case{"a version table without a version", "CREATE TABLE mirava_base (version integer)",
                BaseProblem::Foreign, "таблицы другой программы"},
       }) {
    SCOPED_TRACE(c.Name);
    // A new BaseUnderTest per case, so each case starts from an empty database.
    const BaseUnderTest under(BaseKind::Server);
    under.ExecuteDirectly(c.Setup);
    const BaseError error = ErrorOf([&] { under.Open(); });
    EXPECT_EQ(error.Problem(), c.Problem);
    EXPECT_THAT(error.what(), HasSubstr(c.Reason));
    // Nothing was created beside what was there.
    ServerConnection direct(under.Location(), kServerConnectSeconds);
    EXPECT_EQ(
        direct.Run("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'").Integer(0, 0), 1);
  }
}

TEST(ServerBaseTest, AServerThatCannotBeUsedIsToldInRussianWithoutThePassword) {
  // The password must be non-empty, or the checks that no message contains it would prove nothing.
  const std::string address = TestServerAddress();
  const std::string password = PasswordOf(address);
  ASSERT_FALSE(password.empty());
  // The port is the text between the last ':' and the last '/' of the address.
  const std::string port =
      address.substr(address.rfind(':') + 1, address.rfind('/') - address.rfind(':') - 1);
  struct Case {
    const char* Name;
    std::string Address;
    BaseProblem Problem;
    const char* Reason;
  };
  for (const Case& c : {
           Case{"a wrong password", WithPassword(address, "wrong-" + password),
                BaseProblem::Refused, "сервер не принял имя пользователя или пароль"},
           Case{"no such database", address.substr(0, address.rfind('/')) + "/no_such_base",
                BaseProblem::Refused, "нет такой базы данных"},
           // Port 1 of the loopback: nobody listens there.
           Case{"nobody listening", "postgresql://mirava:" + password + "@127.0.0.1:1/postgres",
                BaseProblem::Unreachable, "сервер не принимает подключения"},
       }) {
    SCOPED_TRACE(c.Name);
    // The base is constructed directly, so the refusal comes from the connection itself. "here" is
    // the place.
    const BaseError error = ErrorOf([&] { ServerOrganizationBase base(c.Address, "here"); });
    EXPECT_EQ(error.Problem(), c.Problem);
    EXPECT_THAT(error.what(), HasSubstr(c.Reason));
    // Each message names the server without its user or password, as ServerName shows further
    // down. An empty address names the local host and an empty database.
    EXPECT_THAT(error.what(), HasSubstr("База организаций postgresql://127.0.0.1:"));
    EXPECT_THAT(error.what(), Not(HasSubstr(password)));
    EXPECT_THAT(error.what(), Not(HasSubstr("mirava@")));
  }
  EXPECT_EQ(ServerName(address), "postgresql://127.0.0.1:" + port + "/postgres");
  EXPECT_EQ(ServerName("postgresql://"), "postgresql://localhost/");
}

TEST(ServerBaseTest, CopiesAtDifferentPlacesKeepTheirRunsOfOneNameApart) {
  // Two connections to one database at different places both use the run name data1.tab.
  // FirstWrittenBy and Runs are kept per place, while organizations are shared. That is why home
  // finds org/1 Known after office wrote it, and office sees org/2.
  const BaseUnderTest under(BaseKind::Server);
  const std::unique_ptr<OrganizationBase> office = under.Open("office:/runs");
  const std::unique_ptr<OrganizationBase> home = under.Open("home:/runs");
  const std::vector<analysis::OrganizationRow> first = {Row("https://mirava.ru/org/1/")};
  const std::vector<analysis::OrganizationRow> second = {Row("https://mirava.ru/org/1/"),
                                                         Row("https://mirava.ru/org/2/")};
  EXPECT_THAT(office->RecordRows("data1.tab", first, 100), ElementsAre(RowOutcome::New));
  EXPECT_THAT(home->RecordRows("data1.tab", second, 200),
              ElementsAre(RowOutcome::Known, RowOutcome::New));
  office->RecordRunStart({"data1.tab", "log1.txt", "data1.xlsx", "Омск", 100});
  home->RecordRunStart({"data1.tab", "log7.txt", "data1.xlsx", "Томск", 150});

  EXPECT_EQ(office->FirstWrittenBy("data1.tab"),
            (std::unordered_set<std::string>{"https://mirava.ru/org/1/"}));
  EXPECT_EQ(home->FirstWrittenBy("data1.tab"),
            (std::unordered_set<std::string>{"https://mirava.ru/org/2/"}));
  ASSERT_EQ(office->Runs().size(), 1u);
  EXPECT_EQ(office->Runs()[0].Selection, "Омск");
  ASSERT_EQ(home->Runs().size(), 1u);
  EXPECT_EQ(home->Runs()[0].LogFile, "log7.txt");
  // The organizations are the team's.
  EXPECT_EQ(office->OrganizationCount(), 2);
  EXPECT_TRUE(office->Find("https://mirava.ru/org/2/"));
}

TEST(ServerBaseTest, TextTheServerWouldRefuseIsStoredRepairedAndTheBaseStaysUsable) {
  const BaseUnderTest under(BaseKind::Server);
  const std::unique_ptr<OrganizationBase> base = under.Open();
  analysis::OrganizationRow row = Row("https://mirava.ru/org/1/");
  // Explicit lengths keep the bytes as given: \xFF is not valid UTF-8, and the second piece holds
  // an embedded NUL. Read back, the invalid byte has become U+FFFD (EF BF BD) and the NUL is gone.
  row[analysis::kOrganizationColumn] = std::string("Шин\xFF", 7) + std::string("о\0к", 5);
  const std::vector<analysis::OrganizationRow> rows = {row};
  EXPECT_THAT(base->RecordRows("data1.tab", rows, 100), ElementsAre(RowOutcome::New));
  std::vector<std::string> names;
  base->ListOrganizations(std::nullopt, [&](const StoredOrganization& organization) {
    names.push_back(organization.Row[analysis::kOrganizationColumn]);
  });
  EXPECT_THAT(names, ElementsAre("Шин\xEF\xBF\xBDок"));

  // A visitor that throws leaves the connection ready for the next statement.
  EXPECT_THROW(
      base->ListOrganizations(
          std::nullopt, [](const StoredOrganization&) { throw std::runtime_error("visitor"); }),
      std::runtime_error);
  // The count runs after the throwing visitor, so the connection must still accept statements.
  EXPECT_EQ(base->OrganizationCount(), 1);
}

}  // namespace
}  // namespace mirava::base
