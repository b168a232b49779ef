#pragma once
// The two homes of an organization base for one test: a fresh folder's file, or a fresh database
// on the tests' own PostgreSQL server (scripts/test-postgres.sh, started by ctest before the tests
// that need it). The same cases run against both.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/base_error.h"
#include "base/organization_base.h"
#include "tests/base/base_folder.h"

namespace mirava::base {

enum class BaseKind { File, Server };

// The error `work` throws; fails the test when it throws none.
BaseError ErrorOf(const std::function<void()>& work);

// Every kind this build can test: the Windows build has no PostgreSQL client yet.
std::vector<BaseKind> TestedBaseKinds();
std::string KindName(BaseKind kind);

// The tests' server's address (with its password), from the file ctest's start of the server
// wrote; the test fails when there is none.
std::string TestServerAddress();

class BaseUnderTest {
 public:
  explicit BaseUnderTest(BaseKind kind);
  ~BaseUnderTest();
  BaseUnderTest(const BaseUnderTest&) = delete;
  BaseUnderTest& operator=(const BaseUnderTest&) = delete;

  BaseKind Kind() const { return kind_; }
  // The folder's file, or the address of this test's database.
  const std::string& Location() const { return location_; }
  // A new connection to the base, as a later start of the program (or another copy at `place`)
  // makes one.
  std::unique_ptr<OrganizationBase> Open(const std::string& place = "test-place") const;
  // How many rows `table` holds, read past the base's own interface.
  std::int64_t RowCount(std::string_view table) const;
  // Runs `sql` on the base's database directly.
  void ExecuteDirectly(const std::string& sql) const;
  // The server's own name of this test's database, and `sql` run as the server's administrator
  // (the server only): to take the database away from its clients and give it back.
  const std::string& Database() const { return database_; }
  void ExecuteOnServer(const std::string& sql) const;

 private:
  BaseKind kind_;
  BaseFolder folder_;
  std::string location_;
  std::string database_;  // the server's database of this test
};

}  // namespace mirava::base
