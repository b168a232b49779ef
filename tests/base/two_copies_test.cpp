// Two copies of the program share one base: running in one output folder, or with one server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/organization_row.h"
#include "base/organization_base.h"
#include "tests/base/base_under_test.h"

namespace mirava::base {
namespace {

analysis::OrganizationRow Row(int n) {
  analysis::OrganizationRow row;
  row[analysis::kLinkColumn] = "https://mirava.ru/org/" + std::to_string(n) + "/";
  row[analysis::kOrganizationColumn] = "Шиномонтаж " + std::to_string(n);
  return row;
}

// Each copy writes its batches from its own thread over its own connection: organizations of its
// own and, every batch, one that the other copy writes as well.
struct Copy {
  std::string Run;
  int First = 0;
  std::vector<RowOutcome> SharedOutcomes;
};

constexpr int kBatches = 150;
constexpr int kRowsPerBatch = 4;
constexpr int kShared = 1000000;

void WriteBatches(OrganizationBase& base, Copy& copy) {
  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<analysis::OrganizationRow> rows;
    for (int i = 0; i < kRowsPerBatch; ++i) {
      rows.push_back(Row(copy.First + batch * kRowsPerBatch + i));
    }
    rows.push_back(Row(kShared + batch));
    copy.SharedOutcomes.push_back(base.RecordRows(copy.Run, rows, 100 + batch).back());
  }
}

// Runs both at once, each on a thread of its own; what either throws is a failure of the test.
void AtOnce(const std::function<void()>& one, const std::function<void()>& other) {
  std::string errors[2];
  const auto guarded = [](const std::function<void()>& work, std::string& error) {
    try {
      work();
    } catch (const std::exception& e) {
      error = e.what();
    }
  };
  std::thread first(guarded, std::cref(one), std::ref(errors[0]));
  std::thread second(guarded, std::cref(other), std::ref(errors[1]));
  first.join();
  second.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
}

class TwoCopiesTest : public ::testing::TestWithParam<BaseKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, TwoCopiesTest, ::testing::ValuesIn(TestedBaseKinds()),
                         [](const ::testing::TestParamInfo<BaseKind>& info) {
                           return KindName(info.param);
                         });

TEST_P(TwoCopiesTest, BothWriteTheirBatchesIntoOneBase) {
  const BaseUnderTest under(GetParam());
  const std::unique_ptr<OrganizationBase> first_base = under.Open("first");
  const std::unique_ptr<OrganizationBase> second_base = under.Open("second");
  Copy first{"data1.tab", 0, {}};
  Copy second{"data2.tab", 500000, {}};
  AtOnce([&] { WriteBatches(*first_base, first); }, [&] { WriteBatches(*second_base, second); });
  ASSERT_EQ(first.SharedOutcomes.size(), static_cast<std::size_t>(kBatches));
  ASSERT_EQ(second.SharedOutcomes.size(), static_cast<std::size_t>(kBatches));

  std::set<std::string> links;
  under.Open()->ListOrganizations(std::nullopt, [&](const StoredOrganization& organization) {
    links.insert(organization.Row[analysis::kLinkColumn]);
  });
  EXPECT_EQ(links.size(), 2u * kBatches * kRowsPerBatch + kBatches);
  for (int batch = 0; batch < kBatches; ++batch) {
    // The organization both wrote is new to exactly one of them.
    EXPECT_NE(first.SharedOutcomes[batch] == RowOutcome::New,
              second.SharedOutcomes[batch] == RowOutcome::New)
        << batch;
  }
}

TEST_P(TwoCopiesTest, BothStartWithoutABase) {
  // The two meet while creating the base for a moment only; many rounds give them the chance (a
  // server's database costs more to make for each).
  const int rounds = GetParam() == BaseKind::File ? 100 : 25;
  for (int round = 0; round < rounds; ++round) {
    const BaseUnderTest under(GetParam());
    std::unique_ptr<OrganizationBase> one;
    std::unique_ptr<OrganizationBase> other;
    AtOnce([&] { one = under.Open("first"); }, [&] { other = under.Open("second"); });
    ASSERT_TRUE(one && other) << "round " << round;
    const std::vector<analysis::OrganizationRow> rows = {Row(1)};
    EXPECT_THAT(one->RecordRows("data1.tab", rows, 10), ::testing::ElementsAre(RowOutcome::New));
    EXPECT_THAT(other->RecordRows("data2.tab", rows, 20),
                ::testing::ElementsAre(RowOutcome::Known));
  }
}

}  // namespace
}  // namespace mirava::base
