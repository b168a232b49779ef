// A run whose team server goes away: the rows wait, the server is asked again with a growing
// pause, and once it is back they are recorded; what never got there is said at the end. The
// folder's file is given up at its first failure as before (organization_base_run_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/run_base.h"
#include "tests/base/base_under_test.h"

namespace mirava::testing {
namespace {

using ::testing::HasSubstr;

analysis::RowRecord Record(int n) {
  analysis::RowRecord record;
  record.Row[analysis::kLinkColumn] = "https://mirava.ru/org/" + std::to_string(n) + "/";
  record.Row[analysis::kOrganizationColumn] = "Шиномонтаж " + std::to_string(n);
  record.QueuedAddress = record.Row[analysis::kLinkColumn];
  return record;
}

class RunBaseServerTest : public ::testing::Test {
 protected:
  // The server refuses the database to everyone and ends the connections it has, as a server
  // that went away would; then takes it back.
  void TakeTheServerAway() const {
    server_.ExecuteOnServer("ALTER DATABASE " + server_.Database() + " ALLOW_CONNECTIONS false");
    server_.ExecuteOnServer(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
        server_.Database() + "'");
  }
  void BringTheServerBack() const {
    server_.ExecuteOnServer("ALTER DATABASE " + server_.Database() + " ALLOW_CONNECTIONS true");
  }

  const base::BaseUnderTest server_{base::BaseKind::Server};
  const std::string folder_ =
      (std::filesystem::temp_directory_path() / "mirava-run-base-server").string() + "/";
  base::EpochSeconds now_ = 1000;
  engine::RunBase base_{folder_, server_.Location(), "data1.tab", [this] { return now_; }, 0};
};

TEST_F(RunBaseServerTest, ALostServerIsAskedAgainAndGetsTheRowsThatWaited) {
  ASSERT_TRUE(base_.Available());
  base_.RowWritten(Record(1));
  base_.Flush();
  EXPECT_EQ(server_.RowCount("organizations"), 1);

  TakeTheServerAway();
  base_.RowWritten(Record(2));
  base_.Flush();
  const std::optional<std::string> failure = base_.TakeFailure();
  ASSERT_TRUE(failure);
  EXPECT_THAT(*failure, HasSubstr("будут записаны в базу, когда связь вернется"));
  EXPECT_FALSE(base_.Available());

  // Told once; asked again after 2 s, then after 4 s more.
  base_.RowWritten(Record(3));
  now_ += 2;
  base_.Flush();
  EXPECT_FALSE(base_.TakeFailure());
  EXPECT_FALSE(base_.Available());
  BringTheServerBack();
  now_ += 3;
  base_.Flush();
  EXPECT_FALSE(base_.Available()) << "asked again before its pause was over";
  now_ += 1;
  base_.Flush();
  ASSERT_TRUE(base_.Available());
  EXPECT_EQ(base_.TakeNotice(),
            "Связь с общей базой организаций восстановлена, строк ждали записи: 2");
  EXPECT_EQ(server_.RowCount("organizations"), 3);
  EXPECT_EQ(base_.counts().New, 3);
}

TEST_F(RunBaseServerTest, RowsALostServerNeverTookAreGivenUpAtTheEndWithANotice) {
  TakeTheServerAway();
  base_.RowWritten(Record(1));
  base_.Flush();
  ASSERT_TRUE(base_.TakeFailure());
  base_.RowWritten(Record(2));
  base_.Flush(/*last=*/true);
  EXPECT_EQ(base_.TakeNotice(),
            "Общая база организаций так и не стала доступна: строк этой работы не записано в "
            "нее: 2 (они есть в файле результатов)");
  EXPECT_FALSE(base_.TakeFailure());
  BringTheServerBack();
  EXPECT_EQ(server_.RowCount("organizations"), 0);
}

}  // namespace
}  // namespace mirava::testing
