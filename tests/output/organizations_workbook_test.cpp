/*
 * Checks WriteOrganizationsWorkbook by handing it a listing callable, which the writer calls once
 * with an emit function that turns each emitted row into a sheet row under the title row. The
 * returned summary counts used rows and truncated cells, and CheckWorkbook reads the saved file
 * back against an Expectations record, giving an empty string on a match. An overload with a flag
 * adds an e-mail column after the twelfth title, fed by a second argument to each emit. A failure
 * thrown by the listing, or a listing longer than a sheet holds, must leave any earlier workbook
 * untouched with nothing beside it. An unwritable path is refused before the listing runs.
 */
#include "output/organizations_workbook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/organization_row.h"
#include "tests/output/workbook_reader.h"

namespace mirava::output {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The results file's twelve titles, then the two dates'.
const Values kTitles = [] {
  // The fourteen titles are the columns A to N, which is why the autofilter in the tests below
  // spans A1:N1.
  Values titles = kHeader;
  titles.insert(titles.end(), {"Впервые найдена", "Последний раз найдена"});
  return titles;
}();

// Copies values into the fixed-size row from its first cell on; values must not be longer than the
// row, and every caller here passes fourteen.
OrganizationsRow ToRow(const Values& values) {
  OrganizationsRow row;
  std::copy(values.begin(), values.end(), row.begin());
  return row;
}

// A caller that lists `rows` and counts how often it was asked.
struct Lister {
  std::vector<Values> Rows;
  int Calls = 0;

  // Counts the call before emitting, so Calls shows how many times the writer asked for a listing,
  // even for one that emits nothing.
  void operator()(const EmitOrganization& emit) {
    ++Calls;
    for (const Values& values : Rows) {
      emit(ToRow(values));
    }
  }
};

TEST(OrganizationsWorkbook, EveryOrganizationArrivesAsTextUnderTheFourteenTitles) {
  SKIP_WITHOUT_READER();
  TempFolder folder;
  Lister lister;
  // The first row carries an 80-character link that caps column A's width, a cell that starts with
  // an equals sign and a number with a leading zero, all of which must come back as the same text;
  // the third row is empty but for its link and field.
  lister.Rows = {
      {"https://mirava.ru/org/" + std::string(80, '1') + "/", "Автосервисы", "=СУММ(A1:A2)",
       "Барнаул, ул. Ленина, 5", "Барнаул", "+7 (3852) 20-30-40", "https://wa.me/79001234567", "",
       "007", "", "", "", "01.02.2024", "15.03.2025"},
      {"https://mirava.ru/org/2/", "Шиномонтаж", "Колесо", "", "Казань", "", "", "", "", "", "",
       "@tg", "31.12.2023", "31.12.2023"},
      {"https://mirava.ru/org/3/", "Шиномонтаж", "", "", "", "", "", "", "", "", "", "", "", ""},
  };
  const std::string workbook = folder / "База.xlsx";

  // Wrapped in a lambda that holds the lister by reference, so the call is counted on this object
  // rather than on any copy the writer makes of its argument.
  const WorkbookSummary summary =
      WriteOrganizationsWorkbook(workbook, [&](const EmitOrganization& emit) { lister(emit); });

  EXPECT_EQ(lister.Calls, 1);
  // One title row plus three organizations.
  EXPECT_EQ(summary.UsedRows, 4);
  EXPECT_EQ(summary.TruncatedCells, 0);
  Expectations expected;
  expected.sheet_names = {"Организации"};
  expected.autofilter = "A1:N1";
  expected.used_rows = 4;
  expected.rows = {kTitles};
  expected.rows.insert(expected.rows.end(), lister.Rows.begin(), lister.Rows.end());
  // Measured over every row although the rows were written before the widths were set: the long
  // link caps its column, the dates' columns are as wide as their titles.
  expected.width_ranges = {{"A", {59, 61}}, {"E", {8, 12}}, {"M", {18, 20}}, {"N", {24, 26}}};
  EXPECT_EQ(CheckWorkbook(folder, workbook, expected), "");
  // The folder then holds only the workbook and the expectations file, so the writer left no
  // working file behind.
  EXPECT_EQ(FolderEntries(folder.Path()), (std::vector<std::string>{"expected.json", "База.xlsx"}));
}

TEST(OrganizationsWorkbook, NoOrganizationsGiveTheTitlesOnly) {
  SKIP_WITHOUT_READER();
  TempFolder folder;
  const WorkbookSummary summary =
      WriteOrganizationsWorkbook(folder / "base.xlsx", [](const EmitOrganization&) {});

  // An empty listing still writes the title row, so one row is used.
  EXPECT_EQ(summary.UsedRows, 1);
  Expectations expected;
  expected.sheet_names = {"Организации"};
  expected.autofilter = "A1:N1";
  expected.used_rows = 1;
  expected.rows = {kTitles};
  EXPECT_EQ(CheckWorkbook(folder, folder / "base.xlsx", expected), "");
}

// Two organizations of a base that gave one of them an e-mail address.
const Values kWithAddress = {"https://mirava.ru/org/1/",
                             "Кафе",
                             "Ромашка",
                             "Барнаул, ул. Ленина, 5",
                             "Барнаул",
                             "+7 (3852) 20-30-40",
                             "",
                             "",
                             "",
                             "https://romashka.example.ru/",
                             "",
                             "@romashka",
                             "01.02.2024",
                             "15.03.2025"};
const Values kWithoutAddress = {"https://mirava.ru/org/2/",
                                "Кафе",
                                "Лютик",
                                "",
                                "Казань",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "31.12.2023",
                                "31.12.2023"};
const std::string kAddress = "info@romashka.example.ru";

// Emits the first organization with an address and the second with an empty one, so both shapes of
// the e-mail argument reach the writer.
void ListWithAddresses(const EmitOrganizationWithEmail& emit) {
  emit(ToRow(kWithAddress), kAddress);
  emit(ToRow(kWithoutAddress), "");
}

// `values` with `email` after the twelfth.
Values WithEmail(Values values, const std::string& email) {
  // Inserting at kColumnCount puts the address before the two dates, so fourteen values become
  // fifteen, the address lands in column M and the dates move to N and O.
  values.insert(values.begin() + analysis::kColumnCount, email);
  return values;
}

TEST(OrganizationsWorkbook, TheEmailColumnFollowsTGOnlyWhenAskedFor) {
  SKIP_WITHOUT_READER();
  struct Case {
    const char* Name;
    bool WithEmail;
    const char* Autofilter;
    std::vector<Values> Rows;
    // The dates' columns, as wide as their titles wherever they are.
    std::vector<std::pair<std::string, std::array<double, 2>>> Widths;
  };
  // With the column, M is as wide as the 24-character address and the dates' widths move one
  // letter right; without it the autofilter stops at N as in the plain workbook.
  const Case cases[] = {
      {"with the column",
       true,
       "A1:O1",
       {WithEmail(kTitles, "E-mail"), WithEmail(kWithAddress, kAddress),
        WithEmail(kWithoutAddress, "")},
       {{"M", {24, 26}}, {"N", {18, 20}}, {"O", {24, 26}}}},
      {"without it the addresses are left out",
       false,
       "A1:N1",
       {kTitles, kWithAddress, kWithoutAddress},
       {{"M", {18, 20}}, {"N", {24, 26}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new folder for each case, so one case's workbook cannot satisfy the other's checks.
    TempFolder folder;
    const std::string workbook = folder / "База.xlsx";
    int calls = 0;
    // This overload takes the flag before the listing, whose emit accepts a row and an address.
    const WorkbookSummary summary = WriteOrganizationsWorkbook(
        workbook, c.WithEmail, [&](const EmitOrganizationWithEmail& emit) {
          ++calls;
          ListWithAddresses(emit);
        });

    EXPECT_EQ(calls, 1);
    // The title row plus the two organizations.
    EXPECT_EQ(summary.UsedRows, 3);
    Expectations expected;
    expected.sheet_names = {"Организации"};
    expected.autofilter = c.Autofilter;
    expected.used_rows = 3;
    expected.rows = c.Rows;
    expected.width_ranges = c.Widths;
    EXPECT_EQ(CheckWorkbook(folder, workbook, expected), "");
  }
}

// A workbook without the column is the one written before there were addresses, whatever
// addresses the caller passes.
TEST(OrganizationsWorkbook, WithoutTheEmailColumnTheSheetIsAsWithoutAddresses) {
  TempFolder folder;
  WriteOrganizationsWorkbook(folder / "plain.xlsx", [](const EmitOrganization& emit) {
    emit(ToRow(kWithAddress));
    emit(ToRow(kWithoutAddress));
  });
  WriteOrganizationsWorkbook(folder / "left-out.xlsx", false, ListWithAddresses);
  WriteOrganizationsWorkbook(folder / "shown.xlsx", true, ListWithAddresses);

  // The sheet and its styles must match the plain workbook byte for byte, so a false flag changes
  // neither the cells nor the formats.
  for (const char* part : {"xl/worksheets/sheet1.xml", "xl/styles.xml"}) {
    SCOPED_TRACE(part);
    const std::string plain = WorkbookPart(folder / "plain.xlsx", part);
    // Guards the equality below: two missing or empty parts would also compare equal.
    ASSERT_THAT(plain, StartsWith("<?xml"));
    EXPECT_EQ(WorkbookPart(folder / "left-out.xlsx", part), plain);
  }
  const std::string plain = WorkbookPart(folder / "plain.xlsx", "xl/worksheets/sheet1.xml");
  // The address must be absent when the flag is off and present when it is on, which shows the
  // first check could fail.
  EXPECT_THAT(plain, Not(HasSubstr(kAddress)));
  EXPECT_THAT(WorkbookPart(folder / "shown.xlsx", "xl/worksheets/sheet1.xml"), HasSubstr(kAddress));
}

// However the writing fails, an earlier workbook stays as it was and nothing is left beside it.
TEST(OrganizationsWorkbook, AFailureLeavesTheEarlierWorkbookAsItWas) {
  struct Case {
    const char* Name;
    std::function<void(const EmitOrganization&)> List;
    const char* Message;
  };
  const Values row = {"https://mirava.ru/org/1/",
                      "Кафе",
                      "",
                      "",
                      "",
                      "",
                      "",
                      "",
                      "",
                      "",
                      "",
                      "",
                      "01.02.2024",
                      "01.02.2024"};
  // One case throws from the caller's listing after a row was already emitted; the other emits
  // more rows than the limit its message names; both fail partway through the writing.
  const Case cases[] = {
      {"the caller's listing fails",
       [&](const EmitOrganization& emit) {
         emit(ToRow(row));
         throw std::runtime_error("База организаций недоступна");
       },
       "База организаций недоступна"},
      {"more organizations than a sheet holds",
       [&](const EmitOrganization& emit) {
         const OrganizationsRow small =
             ToRow({"u", "", "", "", "", "", "", "", "", "", "", "", "", ""});
         // 1048576 rows exceed the 1048575 organizations the message names as the most a sheet
         // takes.
         for (int i = 0; i < 1048576; ++i) {
           emit(small);
         }
       },
       "организаций больше 1048575, столько не помещается на лист книги"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string workbook = folder / "base.xlsx";
    // The earlier workbook is plain text, so any rewrite shows in the byte comparison below.
    WriteFile(workbook, "the earlier workbook");
    try {
      WriteOrganizationsWorkbook(workbook, c.List);
      // ADD_FAILURE rather than FAIL, so the file checks after the try still run when no exception
      // comes.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.Message));
    }
    EXPECT_EQ(ReadFile(workbook), "the earlier workbook");
    // Only the earlier file remains; a partial or working file beside it would add an entry.
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"base.xlsx"});
  }
}

TEST(OrganizationsWorkbook, UnwritableWorkbookIsReportedWithItsPath) {
  TempFolder folder;
  // The parent folder does not exist, so saving must fail.
  const std::string workbook = folder / "no-such-folder/base.xlsx";
  bool listed = false;
  try {
    WriteOrganizationsWorkbook(workbook, [&](const EmitOrganization&) { listed = true; });
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    // The message names the workbook's path, and the check below finds the system's reason text in
    // it too.
    EXPECT_THAT(error.what(), HasSubstr("Не удалось сохранить книгу " + workbook));
    EXPECT_THAT(error.what(), HasSubstr("No such file or directory"));
  }
  // Refused before the caller is asked for its organizations.
  EXPECT_FALSE(listed);
}

}  // namespace
}  // namespace mirava::output
