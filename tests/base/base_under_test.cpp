#include "tests/base/base_under_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

#include "base/file_base.h"
#include "base/sqlite_connection.h"
#ifndef _WIN32
#include "base/server_base.h"
#include "base/server_connection.h"
#endif

namespace mirava::base {

BaseError ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const BaseError& error) {
    return error;
  }
  ADD_FAILURE() << "no BaseError";
  return BaseError(BaseProblem::Failed, "", "");
}

std::vector<BaseKind> TestedBaseKinds() {
#ifdef _WIN32
  return {BaseKind::File};
#else
  return {BaseKind::File, BaseKind::Server};
#endif
}

std::string KindName(BaseKind kind) {
  return kind == BaseKind::File ? "File" : "Server";
}

#ifndef _WIN32

std::string TestServerAddress() {
  std::ifstream file(MIRAVA_TEST_POSTGRES_ADDRESS_FILE);
  std::string address;
  std::getline(file, address);
  if (address.empty()) {
    throw std::runtime_error(
        "no test server: " MIRAVA_TEST_POSTGRES_ADDRESS_FILE
        " is missing (ctest starts the server; by hand: scripts/test-postgres.sh start <folder>)");
  }
  return address;
}

namespace {

// The address of another database on the same server: the tests' address names "postgres".
std::string AddressOfDatabase(const std::string& server_address, const std::string& database) {
  const std::size_t slash = server_address.rfind('/');
  return server_address.substr(0, slash + 1) + database;
}

}  // namespace

#endif

BaseUnderTest::BaseUnderTest(BaseKind kind) : kind_(kind) {
  if (kind_ == BaseKind::File) {
    location_ = folder_.File("organizations.db");
    return;
  }
#ifndef _WIN32
  static std::atomic<int> counter{0};
  database_ = "t" + std::to_string(std::random_device()()) + "_" + std::to_string(counter++);
  ServerConnection admin(TestServerAddress(), kServerConnectSeconds);
  admin.Execute("CREATE DATABASE " + database_);
  location_ = AddressOfDatabase(TestServerAddress(), database_);
#endif
}

BaseUnderTest::~BaseUnderTest() {
#ifndef _WIN32
  if (!database_.empty()) {
    try {
      ServerConnection admin(TestServerAddress(), kServerConnectSeconds);
      admin.Execute("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the test's database stays: " << error.what();
    }
  }
#endif
}

std::unique_ptr<OrganizationBase> BaseUnderTest::Open(const std::string& place) const {
  if (kind_ == BaseKind::File) {
    return std::make_unique<FileOrganizationBase>(location_);
  }
#ifndef _WIN32
  return std::make_unique<ServerOrganizationBase>(location_, place);
#else
  (void)place;
  return nullptr;
#endif
}

std::int64_t BaseUnderTest::RowCount(std::string_view table) const {
  const std::string sql = "SELECT count(*) FROM " + std::string(table);
  if (kind_ == BaseKind::File) {
    return Connection(location_, kBusyTimeout).ReadInteger(sql.c_str());
  }
#ifndef _WIN32
  return ServerConnection(location_, kServerConnectSeconds).Run(sql).Integer(0, 0);
#else
  return 0;
#endif
}

void BaseUnderTest::ExecuteOnServer(const std::string& sql) const {
#ifndef _WIN32
  ServerConnection(TestServerAddress(), kServerConnectSeconds).Execute(sql);
#else
  (void)sql;
#endif
}

void BaseUnderTest::ExecuteDirectly(const std::string& sql) const {
  if (kind_ == BaseKind::File) {
    Connection(location_, kBusyTimeout).Execute(sql.c_str());
    return;
  }
#ifndef _WIN32
  ServerConnection(location_, kServerConnectSeconds).Execute(sql);
#endif
}

}  // namespace mirava::base
