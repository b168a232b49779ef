/*
 * Runs each case against every base kind from TestedBaseKinds and checks how an OrganizationBase
 * records batches of rows: whether each row is New, Known or Changed, how letter case in addresses
 * is folded, how queued addresses are kept as aliases, how e-mail addresses are stored, and how
 * organizations and runs are listed. OrganizationBaseTest hands out a fresh connection on each
 * Open over one BaseUnderTest, so a second Open acts as a later start of the program. The
 * table-driven suites pair a kind with a case struct and name each instance "<kind>_<case>".
 * Several tests reopen the base before checking, so the checks run on a connection that did not
 * write the rows.
 */
#include "base/organization_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/organization_row.h"
#include "base/schema.h"
#include "tests/base/base_under_test.h"

namespace mirava::base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every value distinct, so a value written into the wrong column shows.
analysis::OrganizationRow Row(const std::string& link,
                              const std::string& phone = "+7 (3852) 20-30-40") {
  // The phone is the only value a caller can vary, so passing another phone is how a test turns
  // the same organization into a changed row.
  return {link,
          "Автосервисы",
          "ООО 'Мотор'",
          "Барнаул, ул. Ленина, 5, офис 12",
          "Барнаул",
          phone,
          "https://wa.me/79001234567",
          "https://t.me/motor",
          "id500001",
          "https://motor.example.ru/",
          "https://vk.com/club200001",
          "https://t.me/channel_motor"};
}

// Collects organizations in the order ListOrganizations visits them; with `since` left empty it
// asks for all of them.
std::vector<StoredOrganization> List(OrganizationBase& base,
                                     std::optional<EpochSeconds> since = std::nullopt) {
  std::vector<StoredOrganization> all;
  // Each visited organization is copied into the vector, so the list can be used after the call
  // returns.
  base.ListOrganizations(since, [&](const StoredOrganization& o) { all.push_back(o); });
  return all;
}

std::vector<std::string> Links(const std::vector<StoredOrganization>& organizations) {
  std::vector<std::string> links;
  for (const StoredOrganization& o : organizations) {
    // The link column is the organization's identity in these tests, so comparing link lists
    // checks both membership and listing order.
    links.push_back(o.Row[analysis::kLinkColumn]);
  }
  return links;
}

// Each case against the folder's file and against a server's database.
class OrganizationBaseTest : public ::testing::TestWithParam<BaseKind> {
 protected:
  // A connection of its own each time, as a later start of the program makes.
  OrganizationBase& Open() {
    // The connections are kept in opened_ until the test ends, so the returned reference stays
    // valid. Because they are held by unique_ptr, a reallocation of the vector does not move them.
    opened_.push_back(under_.Open());
    return *opened_.back();
  }

  // under_ is declared before opened_, so it is destroyed after them: every connection closes
  // before BaseUnderTest's destructor runs.
  BaseUnderTest under_{GetParam()};
  std::vector<std::unique_ptr<OrganizationBase>> opened_;
};

// One instance per kind the build can test, named by KindName, so a failure shows which kind of
// base failed.
INSTANTIATE_TEST_SUITE_P(Kinds, OrganizationBaseTest, ::testing::ValuesIn(TestedBaseKinds()),
                         [](const ::testing::TestParamInfo<BaseKind>& info) {
                           return KindName(info.param);
                         });

// A table of cases, each against every kind of base.
template <typename Case>
using KindAndCase = std::tuple<BaseKind, Case>;

template <typename Case>
std::string KindAndCaseName(const ::testing::TestParamInfo<KindAndCase<Case>>& info) {
  // For example "<kind>_LatinPath". Test names may hold only letters, digits and underscores, so
  // every case Name keeps to those.
  return KindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).Name;
}

// The first run writes a and b at 1000. The second run, at 2000, sends a unchanged (Known), b with
// another phone (Changed) and c for the first time (New). Sightings and run names move forward
// only as "last" values: a and b keep FirstSeen 1000 and FirstRun data1.tab.
TEST_P(OrganizationBaseTest, ARepeatRunFindsItsOrganizationsKnownAndKeepsTheirFirstSighting) {
  const std::string a = "https://mirava.ru/org/1001/";
  const std::string b = "https://mirava.ru/org/1002/";
  const std::string c = "https://mirava.ru/org/1003/";
  {
    // The block ends only the names. The first connection stays open in opened_ while the second
    // one is used.
    OrganizationBase& base = Open();
    const std::vector<analysis::OrganizationRow> first = {Row(a), Row(b)};
    EXPECT_THAT(base.RecordRows("data1.tab", first, 1000),
                ElementsAre(RowOutcome::New, RowOutcome::New));
  }
  // A second run, as a later start of the program: the base comes from the file.
  OrganizationBase& base = Open();
  const std::vector<analysis::OrganizationRow> second = {Row(a), Row(b, "+7 (3852) 99-99-99"),
                                                         Row(c)};
  EXPECT_THAT(base.RecordRows("data2.tab", second, 2000),
              ElementsAre(RowOutcome::Known, RowOutcome::Changed, RowOutcome::New));

  const std::vector<StoredOrganization> all = List(base);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Row, Row(a));
  EXPECT_EQ(all[0].FirstSeen, 1000);
  EXPECT_EQ(all[0].LastSeen, 2000);
  EXPECT_EQ(all[0].FirstRun, "data1.tab");
  EXPECT_EQ(all[0].LastRun, "data2.tab");
  // A Changed row replaces the stored values, so b now lists the new phone.
  EXPECT_EQ(all[1].Row, Row(b, "+7 (3852) 99-99-99"));
  EXPECT_EQ(all[1].FirstSeen, 1000);
  EXPECT_EQ(all[1].LastSeen, 2000);
  EXPECT_EQ(all[2].Row, Row(c));
  EXPECT_EQ(all[2].FirstSeen, 2000);
  EXPECT_EQ(all[2].FirstRun, "data2.tab");
  EXPECT_EQ(all[2].LastRun, "data2.tab");

  const std::optional<Sighting> found = base.Find(a);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->FirstSeen, 1000);
  EXPECT_EQ(found->LastSeen, 2000);
  // A link that was never recorded gives an empty optional, not an error.
  EXPECT_FALSE(base.Find("https://mirava.ru/org/1004/"));
}

TEST_P(OrganizationBaseTest, TheSecondRowOfOneOrganizationInABatchFindsItKnown) {
  OrganizationBase& base = Open();
  const std::string link = "https://mirava.ru/org/7/";
  // Within one batch the first row already counts as recorded: the identical second row is Known,
  // and the third, with another phone, is Changed. All three stay one organization.
  const std::vector<analysis::OrganizationRow> batch = {Row(link), Row(link),
                                                        Row(link, "+7 900 000-00-00")};
  EXPECT_THAT(base.RecordRows("data1.tab", batch, 50),
              ElementsAre(RowOutcome::New, RowOutcome::Known, RowOutcome::Changed));
  EXPECT_THAT(Links(List(base)), ElementsAre(link));
}

TEST_P(OrganizationBaseTest, AnEmptyBatchRecordsNothing) {
  OrganizationBase& base = Open();
  // The explicit span type picks the overload that takes RecordedRow. An empty batch gives an
  // empty outcome vector and writes no organization.
  EXPECT_THAT(base.RecordRows("data1.tab", std::span<const RecordedRow>(), 50), IsEmpty());
  EXPECT_THAT(List(base), IsEmpty());
}

struct IdentityCase {
  const char* Name;
  const char* First;
  const char* Second;
  // Whether Second is expected to name the same organization as First.
  bool Same;
};

// Lets gtest print a case by its name instead of by the bytes of the struct.
void PrintTo(const IdentityCase& c, std::ostream* out) {
  *out << c.Name;
}

class OrganizationIdentityTest : public ::testing::TestWithParam<KindAndCase<IdentityCase>> {};

// Records First at 100, then checks that Find(Second) finds it exactly when the two are one
// organization. Then it records a row that differs only in the link spelling. When they are one
// organization that row is Changed, because the link text is one of its values, and the
// organization is listed under the newer spelling. Otherwise the row is New and both are listed,
// in entry order.
TEST_P(OrganizationIdentityTest, AddressesThatDifferOnlyInLetterCaseAreOneOrganization) {
  const IdentityCase& c = std::get<1>(GetParam());
  // Each case has a base of its own, since this suite has no fixture.
  const BaseUnderTest under(std::get<0>(GetParam()));
  const std::unique_ptr<OrganizationBase> opened = under.Open();
  OrganizationBase& base = *opened;
  const std::vector<analysis::OrganizationRow> first = {Row(c.First)};
  base.RecordRows("data1.tab", first, 100);

  EXPECT_EQ(base.Find(c.Second).has_value(), c.Same);
  const std::vector<analysis::OrganizationRow> second = {Row(c.Second)};
  EXPECT_THAT(base.RecordRows("data2.tab", second, 200),
              ElementsAre(c.Same ? RowOutcome::Changed : RowOutcome::New));
  // One organization keeps the address as last seen.
  if (c.Same) {
    EXPECT_THAT(Links(List(base)), ElementsAre(c.Second));
  } else {
    EXPECT_THAT(Links(List(base)), ElementsAre(c.First, c.Second));
  }
}

// Letter case is folded in the scheme, the host and the path, including Cyrillic letters such as Ё
// and ё. A trailing slash, http against https, or a query string each make a different
// organization.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrganizationIdentityTest,
    ::testing::Combine(
        ::testing::ValuesIn(TestedBaseKinds()),
        ::testing::Values(IdentityCase{"LatinPath", "https://mirava.ru/org/ABC/",
                                       "https://mirava.ru/org/abc/", true},
                          IdentityCase{"SchemeAndHost", "HTTPS://MIRAVA.RU/org/1/",
                                       "https://mirava.ru/org/1/", true},
                          IdentityCase{"CyrillicPath", "https://mirava.ru/Барнаул/ЁЛКА/",
                                       "https://mirava.ru/барнаул/ёлка/", true},
                          IdentityCase{"TrailingSlash", "https://mirava.ru/org/1/",
                                       "https://mirava.ru/org/1", false},
                          IdentityCase{"OtherScheme", "https://mirava.ru/org/1/",
                                       "http://mirava.ru/org/1/", false},
                          IdentityCase{"Query", "https://mirava.ru/org/1/",
                                       "https://mirava.ru/org/1/?from=list", false})),
    KindAndCaseName<IdentityCase>);

// Addresses an organization is known under: its link, and the addresses its page was queued
// under when the site redirected them or the fetch rewrote them.
struct Recording {
  // An empty address means the queued address is not known, and then no alias is stored.
  const char* Queued;
  const char* Link;
  EpochSeconds At;  // also names the run: "data<At>.tab"
};

struct AliasCase {
  const char* Name;
  std::vector<Recording> Recordings;  // each a batch of its own, in order
  std::vector<RowOutcome> Outcomes;
  // Each address asked after the base was opened again, with the first sighting found.
  std::vector<std::pair<const char*, std::optional<EpochSeconds>>> Found;
  std::vector<std::string> Links;  // the organizations, as listed
  // How many rows the aliases table must hold, counted directly rather than through the base's
  // interface.
  std::int64_t StoredAliases = 0;
};

void PrintTo(const AliasCase& c, std::ostream* out) {
  *out << c.Name;
}

class OrganizationAliasTest : public ::testing::TestWithParam<KindAndCase<AliasCase>> {};

// kQueued and kOther are two addresses a page can be queued under; kLink and kSecondLink are two
// organizations' own links.
constexpr const char* kQueued = "https://mirava.ru/barnaul/firm/motor/";
constexpr const char* kOther = "https://mirava.ru/barnaul/firm/motor-2/";
constexpr const char* kLink = "https://mirava.ru/org/1001/";
constexpr const char* kSecondLink = "https://mirava.ru/org/1002/";

TEST_P(OrganizationAliasTest, AnOrganizationIsFoundUnderEveryAddressItWasQueuedUnder) {
  // First records each Recording as a one-row batch of its own and gathers the outcomes. Then it
  // opens the base again and checks Find, the listing and the count of stored aliases.
  const AliasCase& c = std::get<1>(GetParam());
  const BaseUnderTest under(std::get<0>(GetParam()));
  {
    const std::unique_ptr<OrganizationBase> opened = under.Open();
    OrganizationBase& base = *opened;
    std::vector<RowOutcome> outcomes;
    for (const Recording& recording : c.Recordings) {
      // No e-mail address is given, so these batches leave the stored address alone.
      const std::vector<RecordedRow> batch = {{recording.Queued, Row(recording.Link)}};
      const std::vector<RowOutcome> batch_outcomes =
          base.RecordRows("data" + std::to_string(recording.At) + ".tab", batch, recording.At);
      outcomes.insert(outcomes.end(), batch_outcomes.begin(), batch_outcomes.end());
    }
    EXPECT_EQ(outcomes, c.Outcomes);
  }
  const std::unique_ptr<OrganizationBase> opened = under.Open();
  OrganizationBase& base = *opened;
  for (const auto& [address, first_seen] : c.Found) {
    SCOPED_TRACE(address);
    const std::optional<Sighting> found = base.Find(address);
    // A found organization's first sighting is compared; a missing one compares as an empty
    // optional.
    EXPECT_EQ(found ? std::optional(found->FirstSeen) : std::nullopt, first_seen);
  }
  EXPECT_EQ(Links(List(base)), c.Links);
  EXPECT_EQ(under.RowCount("aliases"), c.StoredAliases);
}

// Each case stores an alias only when the queued address differs from the link after case folding.
// A later queued address adds another alias to the same organization. If a queued address is
// itself recorded as a link, the row is Changed and the organization is listed under that address.
// A queued address that leads elsewhere later points at the newer organization. An organization's
// own link wins over an alias stored under that same address, so Find(kLink) still gives first
// sighting 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrganizationAliasTest,
    ::testing::Combine(
        ::testing::ValuesIn(TestedBaseKinds()),
        ::testing::Values(
            AliasCase{"FoundUnderTheQueuedAddress",
                      {{kQueued, kLink, 100}},
                      {RowOutcome::New},
                      {{kQueued, 100},
                       {"HTTPS://MIRAVA.RU/Barnaul/Firm/Motor/", 100},
                       {kLink, 100},
                       {kOther, std::nullopt}},
                      {kLink},
                      1},
            AliasCase{"NoAliasWhenTheAddressIsTheLinkInAnotherCase",
                      {{"https://mirava.ru/ORG/1001/", kLink, 100}},
                      {RowOutcome::New},
                      {{"https://mirava.ru/ORG/1001/", 100}, {kLink, 100}},
                      {kLink},
                      0},
            AliasCase{"NoAliasWhenTheAddressIsNotKnown",
                      {{"", kLink, 100}},
                      {RowOutcome::New},
                      {{kLink, 100}, {"", std::nullopt}},
                      {kLink},
                      0},
            // First written from its own address, later reached from another one.
            AliasCase{"ALaterAddressOfAKnownLinkPointsAtIt",
                      {{kLink, kLink, 100}, {kQueued, kLink, 200}, {kOther, kLink, 300}},
                      {RowOutcome::New, RowOutcome::Known, RowOutcome::Known},
                      {{kQueued, 100}, {kOther, 100}, {kLink, 100}},
                      {kLink},
                      2},
            // The site no longer redirects: the page at the queued address is the one it led to.
            AliasCase{"ALinkKnownAsAQueuedAddressIsThatOrganization",
                      {{kQueued, kLink, 100}, {kQueued, kQueued, 200}},
                      {RowOutcome::New, RowOutcome::Changed},
                      {{kQueued, 100}, {kLink, 100}},
                      {kQueued},
                      1},
            AliasCase{"AnAddressPointsAtTheOrganizationItLedToLast",
                      {{kQueued, kLink, 100}, {kQueued, kSecondLink, 200}},
                      {RowOutcome::New, RowOutcome::New},
                      {{kQueued, 200}, {kLink, 100}, {kSecondLink, 200}},
                      {kLink, kSecondLink},
                      1},
            AliasCase{"AnOrganizationsOwnAddressGoesFirst",
                      {{kLink, kLink, 100}, {kLink, kSecondLink, 200}},
                      {RowOutcome::New, RowOutcome::New},
                      {{kLink, 100}, {kSecondLink, 200}},
                      {kLink, kSecondLink},
                      1})),
    KindAndCaseName<AliasCase>);

// One organization recorded twice with e-mail addresses given or not, as rows read back from a
// results file are recorded (no queued address).
struct EmailCase {
  const char* Name;
  bool Recorded;                      // the first recording made; else the second finds it new
  std::optional<std::string> First;   // its e-mail address
  bool SameValues;                    // the second row's twelve values are the first's
  std::optional<std::string> Second;  // the second's e-mail address
  RowOutcome Outcome;                 // the second's
  std::string Stored;                 // the e-mail address afterwards
  bool PlainRows = false;             // the second recorded through the overload of plain rows
};

void PrintTo(const EmailCase& c, std::ostream* out) {
  *out << c.Name;
}

class OrganizationEmailTest : public ::testing::TestWithParam<KindAndCase<EmailCase>> {};

TEST_P(OrganizationEmailTest, AnAddressIsStoredWhenGivenAndWeighsInTheOutcomeOnlyThen) {
  // Optionally records the organization with First, then records the second row either as a
  // RecordedRow with Second or as a plain row. It checks the outcome and the stored address,
  // looked up by link and by an upper-case spelling, then checks the listing and AnyEmail.
  const EmailCase& c = std::get<1>(GetParam());
  const BaseUnderTest under(std::get<0>(GetParam()));
  const std::unique_ptr<OrganizationBase> opened = under.Open();
  OrganizationBase& base = *opened;
  const std::string link = "https://mirava.ru/org/1001/";
  if (c.Recorded) {
    // The empty queued address keeps aliases out of these cases, as for rows read back from a
    // results file.
    const std::vector<RecordedRow> first = {{"", Row(link), c.First}};
    ASSERT_THAT(base.RecordRows("data1.tab", first, 100), ElementsAre(RowOutcome::New));
  }
  // A different phone is what makes the twelve values differ when SameValues is false.
  const analysis::OrganizationRow row = c.SameValues ? Row(link) : Row(link, "+7 900 000-00-00");
  std::vector<RowOutcome> outcomes;
  if (c.PlainRows) {
    const std::vector<analysis::OrganizationRow> second = {row};
    outcomes = base.RecordRows("data2.tab", second, 200);
  } else {
    const std::vector<RecordedRow> second = {{"", row, c.Second}};
    outcomes = base.RecordRows("data2.tab", second, 200);
  }
  EXPECT_THAT(outcomes, ElementsAre(c.Outcome));

  EXPECT_EQ(base.FindEmail(link), c.Stored);
  // FindEmail folds letter case just as Find does.
  EXPECT_EQ(base.FindEmail("HTTPS://MIRAVA.RU/ORG/1001/"), c.Stored);
  const std::vector<StoredOrganization> all = List(base);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Email, c.Stored);
  EXPECT_EQ(all[0].Row, row);
  // AnyEmail over all organizations is true exactly when the one organization holds a non-empty
  // address.
  EXPECT_EQ(base.AnyEmail(std::nullopt), !c.Stored.empty());
}

// An absent address (std::nullopt) means not collected: the stored address is kept and does not
// change the outcome, and plain rows behave the same way. An empty string means collected but none
// found: it clears a stored address and counts as a change only if an address was there. A new or
// different address is a change. An organization that never got an address stores "".
INSTANTIATE_TEST_SUITE_P(
    Cases, OrganizationEmailTest,
    ::testing::Combine(
        ::testing::ValuesIn(TestedBaseKinds()),
        ::testing::Values(EmailCase{"ANewOrganizationTakesItsAddress", false, std::nullopt, true,
                                    "info@motor.ru", RowOutcome::New, "info@motor.ru"},
                          EmailCase{"ANewOrganizationWithoutOneHasNone", false, std::nullopt, true,
                                    std::nullopt, RowOutcome::New, ""},
                          EmailCase{"NotCollectedKeepsTheAddressAndIsKnown", true, "info@motor.ru",
                                    true, std::nullopt, RowOutcome::Known, "info@motor.ru"},
                          EmailCase{"NotCollectedWithOtherValuesKeepsTheAddress", true,
                                    "info@motor.ru", false, std::nullopt, RowOutcome::Changed,
                                    "info@motor.ru"},
                          EmailCase{"PlainRowsKeepTheAddress", true, "info@motor.ru", true,
                                    std::nullopt, RowOutcome::Known, "info@motor.ru", true},
                          EmailCase{"TheSameAddressIsKnown", true, "info@motor.ru", true,
                                    "info@motor.ru", RowOutcome::Known, "info@motor.ru"},
                          EmailCase{"AnotherAddressIsAChange", true, "info@motor.ru", true,
                                    "shop@motor.ru", RowOutcome::Changed, "shop@motor.ru"},
                          EmailCase{"NoneFoundClearsTheAddress", true, "info@motor.ru", true, "",
                                    RowOutcome::Changed, ""},
                          EmailCase{"NoneFoundWhereNoneWasIsKnown", true, std::nullopt, true, "",
                                    RowOutcome::Known, ""},
                          EmailCase{"AFirstAddressIsAChange", true, "", true, "info@motor.ru",
                                    RowOutcome::Changed, "info@motor.ru"},
                          EmailCase{"AnAddressWithOtherValues", true, std::nullopt, false,
                                    "info@motor.ru", RowOutcome::Changed, "info@motor.ru"})),
    KindAndCaseName<EmailCase>);

// The queued address resolves to the organization for FindEmail too. An unknown link gives an
// empty optional, not "". Reaching the organization again through the alias with another address
// makes the row Changed and updates the address under kLink.
TEST_P(OrganizationBaseTest, AnAddressReachedUnderAQueuedAddressIsTheOrganizations) {
  OrganizationBase& base = Open();
  const std::vector<RecordedRow> first = {{kQueued, Row(kLink), "info@motor.ru"}};
  base.RecordRows("data1.tab", first, 100);
  EXPECT_EQ(base.FindEmail(kQueued), "info@motor.ru");
  EXPECT_EQ(base.FindEmail(kSecondLink), std::nullopt);
  // Reached again from the queued address, with the site's address changed.
  const std::vector<RecordedRow> second = {{kQueued, Row(kLink), "shop@motor.ru"}};
  EXPECT_THAT(base.RecordRows("data2.tab", second, 200), ElementsAre(RowOutcome::Changed));
  EXPECT_EQ(base.FindEmail(kLink), "shop@motor.ru");
}

TEST_P(OrganizationBaseTest, TellsWhetherTheOrganizationsFromAGivenTimeHaveAnAddress) {
  OrganizationBase& base = Open();
  EXPECT_FALSE(base.AnyEmail(std::nullopt));
  const auto record = [&](const std::string& link, EpochSeconds at,
                          std::optional<std::string> email) {
    const std::vector<RecordedRow> rows = {{"", Row("https://mirava.ru/org/" + link + "/"), email}};
    base.RecordRows("data" + std::to_string(at) + ".tab", rows, at);
  };
  record("a", 100, "info@a.ru");
  record("b", 200, "");  // collected, none found
  record("c", 300, std::nullopt);
  // Seen again later with an address: listed by its first sighting.
  record("b", 400, "info@b.ru");

  struct Case {
    std::optional<EpochSeconds> Since;
    bool Any;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{100, true}, Case{101, true},
                        Case{201, false}, Case{401, false}}) {
    SCOPED_TRACE(c.Since ? std::to_string(*c.Since) : "all");
    EXPECT_EQ(base.AnyEmail(c.Since), c.Any);
  }
  // Once b's site shows none, only a has one.
  record("b", 500, "");
  EXPECT_TRUE(base.AnyEmail(std::nullopt));
  // With b cleared, only a has an address, and it lies before 101.
  EXPECT_FALSE(base.AnyEmail(101));
}

TEST_P(OrganizationBaseTest, TellsWhichOrganizationsARunWroteFirst) {
  // FirstWrittenBy gives the links of the organizations a run recorded as New. A Known or Changed
  // row in a later run does not move the organization to that run. A run that wrote nothing, or is
  // unknown, gives an empty set. OrganizationCount counts all four organizations.
  OrganizationBase& base = Open();
  EXPECT_THAT(base.FirstWrittenBy("data1.tab"), IsEmpty());
  EXPECT_EQ(base.OrganizationCount(), 0);
  const std::string a = "https://mirava.ru/org/1001/";
  const std::string b = "https://mirava.ru/org/1002/";
  const std::vector<analysis::OrganizationRow> first = {Row(a), Row(b)};
  base.RecordRows("data1.tab", first, 1000);
  // Known ones are not the second run's, changed or not; new ones are, under their folded link,
  // also when reached from another address.
  const std::vector<RecordedRow> second = {
      {a, Row(a)},
      {b, Row(b, "+7 (3852) 99-99-99")},
      {"https://mirava.ru/barnaul/firm/1003/", Row("https://mirava.ru/Org/1003/")},
      {"https://mirava.ru/org/1004/", Row("https://mirava.ru/org/1004/")}};
  base.RecordRows("data2.tab", second, 2000);

  EXPECT_EQ(base.FirstWrittenBy("data1.tab"), (std::unordered_set<std::string>{a, b}));
  EXPECT_EQ(base.FirstWrittenBy("data2.tab"),
            (std::unordered_set<std::string>{"https://mirava.ru/org/1003/",
                                             "https://mirava.ru/org/1004/"}));
  EXPECT_THAT(base.FirstWrittenBy("data3.tab"), IsEmpty());
  EXPECT_EQ(base.OrganizationCount(), 4);
}

// Listing orders by first sighting, then by entry order, and `since` is inclusive. So 200 gives m
// (200) and k (300). z, seen again at 300, keeps its first sighting of 100 and is left out from
// 201 on.
TEST_P(OrganizationBaseTest, ListsByFirstSightingThenByEntryAndFromAGivenTime) {
  OrganizationBase& base = Open();
  const auto record = [&](const std::string& run, EpochSeconds at,
                          const std::vector<std::string>& links) {
    std::vector<analysis::OrganizationRow> rows;
    for (const std::string& link : links) {
      rows.push_back(Row("https://mirava.ru/org/" + link + "/"));
    }
    base.RecordRows(run, rows, at);
  };
  // Entry order, not the address, decides between organizations first seen at one time.
  record("data1.tab", 100, {"z", "a"});
  record("data2.tab", 200, {"m"});
  // Seen again later: still listed by its first sighting, and not among the new ones.
  record("data3.tab", 300, {"k", "z"});

  const auto links = [&](std::optional<EpochSeconds> since) {
    std::vector<std::string> names;
    for (const std::string& link : Links(List(base, since))) {
      // Keeps only the one-letter name after the common prefix, for short expectations.
      names.push_back(link.substr(std::string("https://mirava.ru/org/").size(), 1));
    }
    return names;
  };
  EXPECT_THAT(links(std::nullopt), ElementsAre("z", "a", "m", "k"));
  EXPECT_THAT(links(0), ElementsAre("z", "a", "m", "k"));
  EXPECT_THAT(links(200), ElementsAre("m", "k"));
  EXPECT_THAT(links(201), ElementsAre("k"));
  EXPECT_THAT(links(301), IsEmpty());
}

TEST_P(OrganizationBaseTest, RecordsRunsAndAContinuedRunKeepsItsFirstStart) {
  // Runs are keyed by results file. Starting data2.tab again replaces its log but keeps Started
  // 2000. An end with no recorded start makes a run with Started empty. Runs lists them in the
  // order they were first recorded, not by time: data0 ended at 900 yet comes last.
  OrganizationBase& base = Open();
  base.RecordRunStart({"data1.tab", "log1.txt", "data1.xlsx", "Барнаул; Автосервисы", 1000});
  base.RecordRunEnd({"data1.tab", 1500, 40, 30, 10, 2, "Заполнено: Ссылка 100%"});
  base.RecordRunStart({"data2.tab", "log2.txt", "data2.xlsx", "Казань; Шиномонтаж", 2000});
  // data2 was broken off and continued: a new log, its first start kept.
  base.RecordRunStart({"data2.tab", "log3.txt", "data2.xlsx", "Казань; Шиномонтаж", 2600});
  // A run whose start was never recorded (begun before the base was) still gets its end.
  base.RecordRunEnd({"data0.tab", 900, 5, 5, 0, 0, ""});

  const std::vector<StoredRun> runs = base.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].ResultsFile, "data1.tab");
  EXPECT_EQ(runs[0].LogFile, "log1.txt");
  EXPECT_EQ(runs[0].WorkbookFile, "data1.xlsx");
  EXPECT_EQ(runs[0].Selection, "Барнаул; Автосервисы");
  EXPECT_EQ(runs[0].Started, 1000);
  EXPECT_EQ(runs[0].Ended, 1500);
  EXPECT_EQ(runs[0].Rows, 40);
  EXPECT_EQ(runs[0].New, 30);
  EXPECT_EQ(runs[0].Known, 10);
  EXPECT_EQ(runs[0].Refreshed, 2);
  EXPECT_EQ(runs[0].FieldCoverage, "Заполнено: Ссылка 100%");

  EXPECT_EQ(runs[1].ResultsFile, "data2.tab");
  EXPECT_EQ(runs[1].LogFile, "log3.txt");
  EXPECT_EQ(runs[1].Started, 2000);
  EXPECT_EQ(runs[1].Ended, std::nullopt);

  EXPECT_EQ(runs[2].ResultsFile, "data0.tab");
  EXPECT_EQ(runs[2].Started, std::nullopt);
  EXPECT_EQ(runs[2].Ended, 900);
  EXPECT_EQ(runs[2].Rows, 5);
}

}  // namespace
}  // namespace mirava::base
