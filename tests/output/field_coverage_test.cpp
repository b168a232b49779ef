/*
 * Checks how a results file's coverage is measured, meaning how many rows have each column filled,
 * and the warnings raised when a column's share falls against the last finished run. Each test
 * writes tab-separated files into a temp folder of its own, using rows built with the analysis
 * formatter, and reads them back with MeasureFieldCoverage. FieldCoverageText turns the counts
 * into whole percentages. CoverageDropWarnings compares a StoredCoverage from an earlier run with
 * a fresh FieldCoverage.
 */
#include "output/field_coverage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/organization_row.h"
#include "analysis/result_row.h"
#include "platform/file_access.h"

namespace mirava::output {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FieldCoverageTest : public ::testing::Test {
 protected:
  FieldCoverageTest() {
    // The process id and test name keep parallel processes and tests from sharing a folder.
    // remove_all clears anything left by a run that ended without cleanup.
    folder_ = std::filesystem::temp_directory_path() /
              ("mirava-coverage-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  ~FieldCoverageTest() override { std::filesystem::remove_all(folder_); }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  // A results file as a run writes it: mark, header, rows.
  std::string WriteResults(const std::vector<analysis::OrganizationRow>& rows) const {
    // The same leading mark, header and CRLF line ends a run writes, so the reader is tested on
    // real output.
    std::string bytes = "\xEF\xBB\xBF" + analysis::HeaderLine() + "\r\n";
    for (const auto& row : rows) {
      bytes += analysis::FormatRow(row) + "\r\n";
    }
    // Always data1.tab, so a second call in one test overwrites the first file.
    const std::string path = Path("data1.tab");
    platform::ReplaceFileContents(path, bytes);
    return path;
  }

  std::filesystem::path folder_;
};

// Fills only link, category, organization and phone, so every other column measures 0%.
analysis::OrganizationRow Row(const std::string& name, const std::string& phone) {
  analysis::OrganizationRow row;
  row[analysis::kLinkColumn] = "https://mirava.ru/org/" + name + "/";
  row[analysis::kCategoryColumn] = "Кафе";
  row[analysis::kOrganizationColumn] = name;
  row[analysis::kPhoneColumn] = phone;
  return row;
}

TEST_F(FieldCoverageTest, CountsTheRowsOfTheResultsFileWithEachValue) {
  const std::string path = WriteResults({Row("a", "+7 1"), Row("b", ""), Row("c", "+7 3")});
  const FieldCoverage coverage = MeasureFieldCoverage(path);
  EXPECT_EQ(coverage.Rows, 3);
  EXPECT_EQ(coverage.Filled[analysis::kOrganizationColumn], 3);
  EXPECT_EQ(coverage.Filled[analysis::kPhoneColumn], 2);
  EXPECT_EQ(coverage.Filled[analysis::kAddressColumn], 0);
  // Rounded down: two rows of three are 66%, and only a value every row has shows 100%.
  EXPECT_EQ(FieldCoverageText(coverage),
            "Заполнено: Ссылка 100%, Имя рубрики 100%, Организация 100%, Адрес 0%, Город 0%, "
            "Телефон 66%, WhatsApp 0%, Telegram 0%, Max 0%, Сайт 0%, VK 0%, TG 0%");
}

TEST_F(FieldCoverageTest, TheEmailColumnIsCountedWhenTheFileHasIt) {
  // Two of four rows have a value, and one holding two addresses still counts once: 2 / 4 = 50%.
  const std::vector<std::string> emails = {"info@a.ru", "", "b@b.ru, c@b.ru", ""};
  std::string bytes = "\xEF\xBB\xBF" + analysis::HeaderLineWithEmail() + "\r\n";
  for (std::size_t i = 0; i < emails.size(); ++i) {
    const analysis::RowRecord row{"", Row(std::to_string(i), ""), emails[i]};
    bytes += analysis::ColumnSet(true).Line(row) + "\r\n";
  }
  platform::ReplaceFileContents(Path("data2.tab"), bytes);
  const FieldCoverage coverage = MeasureFieldCoverage(Path("data2.tab"));
  ASSERT_TRUE(coverage.EmailFilled);
  EXPECT_EQ(*coverage.EmailFilled, 2);
  EXPECT_THAT(FieldCoverageText(coverage), ::testing::EndsWith(", TG 0%, E-mail 50%"));
  // A file whose header has no e-mail column leaves EmailFilled empty rather than zero.
  EXPECT_FALSE(MeasureFieldCoverage(WriteResults({Row("a", "")})).EmailFilled);

  FieldCoverage none = coverage;
  // Falling from 50% to 0% is a 50-point drop, which warns.
  none.EmailFilled = 0;
  EXPECT_THAT(CoverageDropWarnings({"data1.tab", coverage}, none),
              ElementsAre(::testing::HasSubstr("«E-mail» найдено в 0% строк")));
  FieldCoverage without = coverage;
  // An empty EmailFilled means the column was never measured, so there is nothing to compare and
  // no warning.
  without.EmailFilled.reset();
  EXPECT_THAT(CoverageDropWarnings({"data1.tab", coverage}, without), IsEmpty())
      << "a run without e-mails has not lost them";
}

TEST_F(FieldCoverageTest, AFileWithOnlyItsHeaderHasNoRows) {
  const FieldCoverage coverage = MeasureFieldCoverage(WriteResults({}));
  EXPECT_EQ(coverage.Rows, 0);
  EXPECT_EQ(FieldCoverageText(coverage), "Заполнено: строк нет");
  // A missing file throws rather than reporting zero rows.
  EXPECT_THROW(MeasureFieldCoverage(Path("missing.tab")), std::runtime_error);
}

// Only drops of more than 30 points warn. Phone 90→0 and VK 100→60 qualify, city 80→50 does not.
// Shares are compared as percentages, so 100 rows then and 10 now still compare.
TEST_F(FieldCoverageTest, WarnsOfEveryValueWhoseShareFellByMoreThanThirtyPoints) {
  StoredCoverage previous{"data7.tab", {}};
  previous.Coverage.Rows = 100;
  previous.Coverage.Filled.fill(100);
  previous.Coverage.Filled[analysis::kPhoneColumn] = 90;
  previous.Coverage.Filled[analysis::kCityColumn] = 80;

  FieldCoverage now;
  now.Rows = 10;
  now.Filled.fill(10);
  now.Filled[analysis::kPhoneColumn] = 0;    // 90% to 0%
  now.Filled[analysis::kCityColumn] = 5;     // 80% to 50%: exactly 30 points, no warning
  now.Filled[analysis::kVkGroupColumn] = 6;  // 100% to 60%

  EXPECT_THAT(CoverageDropWarnings(previous, now),
              ElementsAre("Внимание: значение «Телефон» найдено в 0% строк, а в прошлой "
                          "завершенной работе (data7.tab) в 90%. Возможно, сайт изменил страницы.",
                          "Внимание: значение «VK» найдено в 60% строк, а в прошлой завершенной "
                          "работе (data7.tab) в 100%. Возможно, сайт изменил страницы."));
  // A current count with zero rows gives no warning, and neither does a stored coverage with zero
  // rows.
  EXPECT_THAT(CoverageDropWarnings(previous, FieldCoverage{}), IsEmpty());
  EXPECT_THAT(CoverageDropWarnings(StoredCoverage{}, now), IsEmpty());
}

}  // namespace
}  // namespace mirava::output
