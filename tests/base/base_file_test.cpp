// Opening the base file: creation and migration, refusals, damaged files left untouched, a base
// held by another copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/organization_row.h"
#include "base/base_error.h"
#include "base/file_base.h"
#include "base/organization_base.h"
#include "base/schema.h"
#include "base/sqlite_connection.h"
#include "tests/base/base_folder.h"
#include "tests/base/base_under_test.h"

namespace mirava::base {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

analysis::OrganizationRow Row(int n) {
  analysis::OrganizationRow row;
  row[analysis::kLinkColumn] = "https://mirava.ru/org/" + std::to_string(4100000 + n) + "/";
  row[analysis::kCategoryColumn] = "Автосервисы";
  row[analysis::kOrganizationColumn] = "Автосервис «Колесо» " + std::to_string(n);
  row[analysis::kAddressColumn] = "Барнаул, пр-т Ленина, " + std::to_string(n % 200);
  row[analysis::kCityColumn] = "Барнаул";
  row[analysis::kPhoneColumn] = "+7 (3852) 20-" + std::to_string(10 + n % 90) + "-40";
  return row;
}

std::vector<analysis::OrganizationRow> Rows(int from, int count) {
  std::vector<analysis::OrganizationRow> rows;
  for (int n = from; n < from + count; ++n) {
    rows.push_back(Row(n));
  }
  return rows;
}

class BaseFileTest : public ::testing::Test {
 protected:
  // A closed base with a few hundred rows over many pages.
  std::string RealBaseBytes() {
    const std::string path = folder_.File("real.db");
    {
      FileOrganizationBase base(path);
      base.RecordRows("data1.tab", Rows(0, 600), 1000);
    }
    return ReadBytes(path);
  }

  std::int64_t UserVersion(const std::string& path) {
    return Connection(path, kBusyTimeout).ReadInteger("PRAGMA user_version");
  }

  BaseFolder folder_;
  const std::string path_ = folder_.File("organizations.db");
};

TEST_F(BaseFileTest, AMissingOrEmptyFileBecomesAnEmptyBaseOfTheCurrentVersion) {
  const std::string empty = folder_.File("empty.db");
  WriteBytes(empty, "");
  for (const std::string& path : {path_, empty}) {
    SCOPED_TRACE(path);
    {
      FileOrganizationBase base(path);
      EXPECT_THAT(base.RecordRows("data1.tab", Rows(0, 1), 10),
                  ::testing::ElementsAre(RowOutcome::New));
    }
    EXPECT_EQ(UserVersion(path), kSchemaVersion);
    EXPECT_EQ(Connection(path, kBusyTimeout).ReadText("PRAGMA journal_mode"), "wal");
    // Opened again, it is taken as it is.
    FileOrganizationBase again(path);
    EXPECT_TRUE(again.Find(Row(0)[analysis::kLinkColumn]));
  }
}

TEST_F(BaseFileTest, ABaseInAFolderWithACyrillicNameOpens) {
  const std::string folder = folder_.File("Базы организаций");
  std::filesystem::create_directory(BaseFolder::Native(folder));
  const std::string path = folder_.File("Базы организаций/organizations.db");
  {
    FileOrganizationBase base(path);
    base.RecordRows("data1.tab", Rows(0, 2), 10);
  }
  EXPECT_TRUE(std::filesystem::exists(BaseFolder::Native(path)));
  FileOrganizationBase base(path);
  EXPECT_TRUE(base.Find(Row(1)[analysis::kLinkColumn]));
}

TEST_F(BaseFileTest, RefusesANewerBaseAndAnotherProgramsDatabaseWithoutWritingIntoThem) {
  struct Case {
    const char* Name;
    const char* Sql;
    BaseProblem Problem;
    const char* Reason;
  };
  const std::string newer = "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1);
  const Case cases[] = {
      {"newer", newer.c_str(), BaseProblem::TooNew, "более новая версия программы"},
      {"foreign", "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x')",
       BaseProblem::Foreign, "другой программы"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = folder_.File(std::string(c.Name) + ".db");
    if (c.Problem == BaseProblem::TooNew) {
      FileOrganizationBase made(path);
    }
    Connection(path, kBusyTimeout).Execute(c.Sql);
    const std::string before = ReadBytes(path);

    const BaseError error = ErrorOf([&] { FileOrganizationBase base(path); });
    EXPECT_EQ(error.Problem(), c.Problem);
    EXPECT_THAT(error.what(), StartsWith("База организаций " + path + " недоступна: "));
    EXPECT_THAT(error.what(), HasSubstr(c.Reason));
    EXPECT_TRUE(ReadBytes(path) == before) << "the file was changed";
  }
}

// A base as the first released program left it: its one step in WAL mode, version 1, two
// organizations (one also known under the address it was queued under) and a run.
void WriteVersionOneBase(const std::string& path,
                         const std::vector<analysis::OrganizationRow>& rows) {
  std::string sql =
      "BEGIN; INSERT INTO organizations (identity, link, category, organization, address, city, "
      "phone, whatsapp, telegram, max_profile, web_site, vk_group, telegram_social, first_seen, "
      "last_seen, first_run, last_run) VALUES ";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    sql += (i == 0 ? "('" : ", ('") + rows[i][analysis::kLinkColumn] + "'";
    for (const std::string& value : rows[i]) {
      sql += ", '" + value + "'";  // the rows hold no quote
    }
    sql += ", " + std::to_string(1000 * (i + 1)) + ", 2000, 'data" + std::to_string(i + 1) +
           ".tab', 'data2.tab')";
  }
  sql +=
      "; INSERT INTO aliases VALUES ('https://mirava.ru/barnaul/firm/motor/', 1);"
      "INSERT INTO runs (results_file, log_file, workbook_file, selection, started, ended, "
      "row_count, new_count, known_count, refreshed_count, field_coverage) VALUES ('data2.tab', "
      "'log2.txt', 'data2.xlsx', 'Барнаул; Автосервисы', 1900, 2100, 2, 1, 1, 1, 'Заполнено: "
      "Ссылка 100%'); PRAGMA user_version = 1; COMMIT;";
  Connection connection(path, kBusyTimeout);
  ASSERT_EQ(connection.ReadText("PRAGMA journal_mode = WAL"), "wal");
  MigrationStep(connection, 0);
  connection.Execute(sql.c_str());
}

TEST_F(BaseFileTest, AVersionOneBaseKeepsItsOrganizationsAliasesAndRunsAndGainsEmptyEmails) {
  const std::vector<analysis::OrganizationRow> rows = {
      {"https://mirava.ru/org/1001/", "Автосервисы", "ООО «Мотор»", "Барнаул, ул. Ленина, 5",
       "Барнаул", "+7 (3852) 20-30-40", "https://wa.me/79001234567", "https://t.me/motor",
       "id500001", "https://motor.example.ru/", "https://vk.com/club200001",
       "https://t.me/channel_motor"},
      {"https://mirava.ru/org/1002/", "Шиномонтаж", "Колесо", "", "Казань", "", "", "", "", "", "",
       ""}};
  ASSERT_NO_FATAL_FAILURE(WriteVersionOneBase(path_, rows));
  ASSERT_EQ(UserVersion(path_), 1);

  {
    FileOrganizationBase base(path_);
    EXPECT_EQ(UserVersion(path_), kSchemaVersion);
    std::vector<StoredOrganization> stored;
    base.ListOrganizations(std::nullopt, [&](const StoredOrganization& o) { stored.push_back(o); });
    ASSERT_EQ(stored.size(), 2u);
    for (std::size_t i = 0; i < stored.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(stored[i].Row, rows[i]);
      EXPECT_EQ(stored[i].Email, "");
      EXPECT_EQ(stored[i].FirstSeen, static_cast<EpochSeconds>(1000 * (i + 1)));
      EXPECT_EQ(stored[i].LastSeen, 2000);
      EXPECT_EQ(stored[i].FirstRun, "data" + std::to_string(i + 1) + ".tab");
      EXPECT_EQ(stored[i].LastRun, "data2.tab");
    }
    EXPECT_FALSE(base.AnyEmail(std::nullopt));
    const std::optional<Sighting> aliased = base.Find("https://mirava.ru/barnaul/firm/motor/");
    ASSERT_TRUE(aliased);
    EXPECT_EQ(aliased->FirstSeen, 1000);
    EXPECT_EQ(base.FindEmail("https://mirava.ru/barnaul/firm/motor/"), "");
    const std::vector<StoredRun> runs = base.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Selection, "Барнаул; Автосервисы");
    EXPECT_EQ(runs[0].Ended, 2100);
    EXPECT_EQ(runs[0].Refreshed, 1);
    EXPECT_EQ(runs[0].FieldCoverage, "Заполнено: Ссылка 100%");

    // A run without e-mails finds the first as it was; the second run found an address.
    const std::vector<RecordedRow> batch = {{"", rows[0]}, {"", rows[1], "info@koleso.ru"}};
    EXPECT_THAT(base.RecordRows("data3.tab", batch, 3000),
                ::testing::ElementsAre(RowOutcome::Known, RowOutcome::Changed));
  }
  // Opened again, it is a base of this version and is taken as it is.
  FileOrganizationBase base(path_);
  EXPECT_EQ(base.FindEmail(rows[1][analysis::kLinkColumn]), "info@koleso.ru");
  EXPECT_EQ(base.FindEmail(rows[0][analysis::kLinkColumn]), "");
  EXPECT_EQ(UserVersion(path_), kSchemaVersion);
}

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random() & 0xff);
  }
  return bytes;
}

TEST_F(BaseFileTest, ADamagedFileIsRefusedAndLeftByteForByteAsItWas) {
  const std::string real = RealBaseBytes();
  ASSERT_GT(real.size(), 16u * 4096u);
  const std::size_t page = 4096;
  const auto overwritten = [&](std::size_t at, std::size_t size) {
    std::string bytes = real;
    bytes.replace(at, size, RandomBytes(size, 7));
    return bytes;
  };
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  const Case cases[] = {
      {"random bytes", RandomBytes(64 * 1024, 1)},
      {"a few random bytes", RandomBytes(37, 2)},
      {"text", "Организация\tАдрес\r\n"},
      {"cut inside the header", real.substr(0, 60)},
      {"cut after the first page", real.substr(0, page)},
      {"cut in half", real.substr(0, real.size() / 2)},
      {"cut by one page", real.substr(0, real.size() - page)},
      {"cut inside a page", real.substr(0, real.size() - 1000)},
      {"a page in the middle overwritten", overwritten(real.size() / page / 2 * page, page)},
      {"the header overwritten", overwritten(0, 100)},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A file of its own, so no case meets what an earlier one may have left beside its file.
    const std::string path = folder_.File("damaged" + std::to_string(++number) + ".db");
    WriteBytes(path, c.Bytes);

    const BaseError error = ErrorOf([&] { FileOrganizationBase base(path); });
    EXPECT_EQ(error.Problem(), BaseProblem::Damaged);
    EXPECT_THAT(error.what(), StartsWith("База организаций " + path + " недоступна: "));
    EXPECT_THAT(error.what(), HasSubstr("повреждён"));
    EXPECT_TRUE(ReadBytes(path) == c.Bytes) << "the file was changed";
  }
}

TEST_F(BaseFileTest, APathThatCannotHoldABaseIsRefused) {
  const std::string folder = folder_.File("a folder");
  std::filesystem::create_directory(BaseFolder::Native(folder));
  for (const std::string& path : {folder_.File("missing/organizations.db"), folder}) {
    SCOPED_TRACE(path);
    const BaseError error = ErrorOf([&] { FileOrganizationBase base(path); });
    EXPECT_EQ(error.Problem(), BaseProblem::Failed);
    EXPECT_THAT(error.what(), StartsWith("База организаций " + path + " недоступна: "));
  }
}

TEST_F(BaseFileTest, ABaseHeldByAnotherCopyPastTheBusyTimeOutFailsAndTheBatchLeavesNothing) {
  FileOrganizationBase base(path_, BaseOptions{std::chrono::milliseconds(50)});
  {
    // Another copy in the middle of its own write.
    Connection other(path_, kBusyTimeout);
    other.Execute("BEGIN IMMEDIATE");

    const BaseError error = ErrorOf([&] { base.RecordRows("data1.tab", Rows(0, 3), 10); });
    EXPECT_EQ(error.Problem(), BaseProblem::Busy);
    EXPECT_THAT(error.what(), HasSubstr("занята другой копией программы"));
    const BaseError start = ErrorOf([&] { base.RecordRunStart({"data1.tab", "", "", "", 10}); });
    EXPECT_EQ(start.Problem(), BaseProblem::Busy);
    // Reading does not wait for a writer.
    EXPECT_FALSE(base.Find(Row(0)[analysis::kLinkColumn]));
    other.Execute("ROLLBACK");
  }
  EXPECT_THAT(base.RecordRows("data1.tab", Rows(0, 3), 10), ::testing::Each(RowOutcome::New));
}

}  // namespace
}  // namespace mirava::base
