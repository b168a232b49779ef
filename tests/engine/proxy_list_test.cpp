// proxy.txt, the rotation through it and the reading of a proxy entry.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/log_line.h"
#include "engine/proxy_health.h"
#include "engine/proxy_list.h"

namespace mirava::engine {
namespace {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "proxy-list-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(LoadProxyListTest, EveryLineIsAnEntryUnchanged) {
  struct Row {
    const char* name;
    std::string bytes;
    ProxyList expected;
  };
  const Row rows[] = {
      {"CR LF, LF and CR line ends", "a:1\r\nb:2\nc:3\rd:4", {"a:1", "b:2", "c:3", "d:4"}},
      {"a final line break adds no entry", "a:1\r\nb:2\r\n", {"a:1", "b:2"}},
      {"blank and empty lines are entries", " a \r\n\r\n\t\r\nb", {" a ", "", "\t", "b"}},
      {"an empty file", "", {}},
      {"one empty line", "\r\n", {""}},
      {"a byte-order mark is no part of the first entry",
       "\xEF\xBB\xBFu:p@h:1\nx",
       {"u:p@h:1", "x"}},
  };
  TempFolder folder;
  for (const Row& row : rows) {
    EXPECT_EQ(LoadProxyList(folder.Write("proxy.txt", row.bytes)), row.expected) << row.name;
  }
}

TEST(LoadProxyListTest, AMissingFileGivesAnEmptyList) {
  TempFolder folder;
  EXPECT_TRUE(LoadProxyList(folder.File("proxy.txt")).empty());
  std::filesystem::create_directory(folder.File("folder"));
  EXPECT_TRUE(LoadProxyList(folder.File("folder")).empty());
}

TEST(LoadProxyListTest, AFileThatCannotBeReadIsAnErrorWithTheSystemsReason) {
  // Reading this process's memory at address 0 fails, even for root.
  try {
    LoadProxyList("/proc/self/mem");
    FAIL() << "no error for a read that failed";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(std::strerror(EIO)), std::string::npos)
        << error.what();
  }

  if (geteuid() != 0) {  // root opens any file
    TempFolder folder;
    const std::string path = folder.Write("proxy.txt", "a:1\n");
    chmod(path.c_str(), 0);
    EXPECT_THROW(LoadProxyList(path), std::runtime_error);
  }
}

TEST(UsableProxiesTest, OnlyEntriesThatNameAProxyAreKept) {
  struct Row {
    const char* entry;
    bool usable;
  };
  const Row rows[] = {
      {"user:pw@proxy.example:3128", true},
      {"http://user:pw@10.0.0.1:8080", true},
      {"10.0.0.1:8080;user;pw", true},
      {"  user:pw@host:1  ", true},
      {"user:pw@host:65535", true},
      {"", false},
      {"   ", false},
      {"10.0.0.1:8080", true},
      {"http://10.0.0.1:8080", true},
      {"10.0.0.1", false},
      {"10.0.0.1:", false},
      {"user:pw@host", false},
      {"user:pw@:3128", false},
      {"user:pw@host:0", false},
      {"user:pw@host:65536", false},
      {"user:pw@host:http", false},
      {"host:-1;user;pw", false},
      {"# my proxies", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsUsableProxyEntry(row.entry), row.usable) << "'" << row.entry << "'";
  }

  const UsableProxies usable = SelectUsableProxies(
      {"a:b@one:1", "", "secret:password@broken", "c:d@two:2", "host:99999;u;p", "  "});
  EXPECT_EQ(usable.Entries, (ProxyList{"a:b@one:1", "c:d@two:2"}));
  EXPECT_EQ(usable.SkippedLines, (std::vector<std::size_t>{2, 3, 5, 6}));
  const std::string text = SkippedProxyLinesText(usable.SkippedLines);
  EXPECT_EQ(text,
            "В файле proxy.txt пропущены строки без адреса или порта прокси: 4 (номера строк: 2, "
            "3, 5, 6)");
  EXPECT_EQ(text.find("password"), std::string::npos) << "a line's text must never be logged";
  EXPECT_EQ(SkippedProxyLinesText({}), "");
}

TEST(NextProxyTest, RotatesFromTheSecondEntryAndWraps) {
  struct Row {
    const char* name;
    ProxyList list;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"three lines", {"one", "two", "three"}, {"two", "three", "one", "two", "three"}},
      {"one line", {"only"}, {"only", "only", "only"}},
      {"blank lines are entries too", {"one", "", "three"}, {"", "three", "one"}},
  };
  for (const Row& row : rows) {
    ProxyRotation rotation;
    std::vector<std::string> handed_out;
    for (std::size_t i = 0; i < row.expected.size(); ++i) {
      handed_out.push_back(NextProxy(row.list, rotation).value_or("(nothing)"));
    }
    EXPECT_EQ(handed_out, row.expected) << row.name;
  }
}

TEST(NextProxyTest, AnEmptyListGivesNothingAndKeepsThePosition) {
  ProxyRotation rotation;
  rotation.ProxyIndex = 2;
  EXPECT_EQ(NextProxy({}, rotation), std::nullopt);
  EXPECT_EQ(rotation.ProxyIndex, 2);
}

TEST(NextProxyTest, ALaterRunContinuesTheRotation) {
  ProxyRotation rotation;  // process-wide, never reset
  const ProxyList first_run = {"a", "b", "c", "d"};
  EXPECT_EQ(NextProxy(first_run, rotation), "b");
  EXPECT_EQ(NextProxy(first_run, rotation), "c");

  const ProxyList second_run = first_run;  // reloaded at set-up
  EXPECT_EQ(NextProxy(second_run, rotation), "d");
  EXPECT_EQ(NextProxy(second_run, rotation), "a");

  // A shorter file in a later run: the position wraps to the first entry, never past the end.
  rotation.ProxyIndex = 3;
  EXPECT_EQ(NextProxy({"x", "y"}, rotation), "x");
}

TEST(NextProxyTest, CallersAtTheSameTimeNeverGetTheSameEntry) {
  // Long enough that the threads really run side by side; the list is longer than all calls
  // together, so every call must move the position on by exactly one and never wrap.
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 150000;
  const ProxyList list(kThreads * kCallsPerThread + 1, "proxy");
  ProxyRotation rotation;
  std::atomic<bool> go{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go) {
      }
      int count = 0;
      for (int i = 0; i < kCallsPerThread; ++i) {
        count += NextProxy(list, rotation).has_value() ? 1 : 0;
      }
      answered += count;
    });
  }
  go = true;
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(answered, kThreads * kCallsPerThread);
  EXPECT_EQ(rotation.ProxyIndex, kThreads * kCallsPerThread) << "two callers got one position";
}

TEST(ApplyProxyTest, ReadsEveryFormOfEntry) {
  const ProxySettings previous{"old-host", 1111, "old-user", "old-password"};
  const ProxySettings unchanged = previous;
  struct Row {
    const char* name;
    std::string entry;
    ProxySettings expected;
  };
  const Row rows[] = {
      {"empty: direct, credentials cleared", "", {"", 0, "", ""}},

      {"credentials form", "user:secret@10.0.0.1:8080", {"10.0.0.1", 8080, "user", "secret"}},
      {"credentials form with a scheme prefix",
       "http://user:secret@10.0.0.1:8080",
       {"10.0.0.1", 8080, "user", "secret"}},
      {"credentials form with blanks and CR around",
       " \tuser:secret@10.0.0.1:8080 \r",
       {"10.0.0.1", 8080, "user", "secret"}},
      {"nothing before the @: credentials kept",
       "@10.0.0.1:3128",
       {"10.0.0.1", 3128, "old-user", "old-password"}},
      {"no port after the @", "user:secret@proxy.example", {"proxy.example", 0, "user", "secret"}},
      {"user name without password", "user@10.0.0.1:1", {"10.0.0.1", 1, "user", ""}},
      {"password may hold colons", "user:pa:ss@h:2", {"h", 2, "user", "pa:ss"}},
      {"address after the last @", "user@b@h:3", {"h", 3, "user@b", ""}},
      {"port text after the first colon", "u:p@h:80:81", {"h", 0, "u", "p"}},
      {"port not a number", "u:p@h:12a", {"h", 0, "u", "p"}},
      {"port with a sign", "u:p@h:-5", {"h", 0, "u", "p"}},
      {"port out of range of an integer", "u:p@h:99999999999", {"h", 0, "u", "p"}},
      {"empty port", "u:p@h:", {"h", 0, "u", "p"}},

      {"field form", "10.0.0.1:8080;user;secret", {"10.0.0.1", 8080, "user", "secret"}},
      {"field form with blanks for separators",
       "10.0.0.1:8080 user\tsecret",
       {"10.0.0.1", 8080, "user", "secret"}},
      {"field form with blanks around the fields",
       "  10.0.0.1:8080 ; user ;secret\r\n",
       {"10.0.0.1", 8080, "user", "secret"}},
      {"a fourth field is ignored", "h:1;user;secret;more", {"h", 1, "user", "secret"}},
      {"quoted fields hold blanks, semicolons and quotes",
       "h:1;\"us er\";\"p;a\"\"ss\"",
       {"h", 1, "us er", "p;a\"ss"}},
      {"first field without a colon: no host, credentials set",
       "proxyhost;user;secret",
       {"", 0, "user", "secret"}},
      {"empty user name: credentials kept", "h:1;;secret", {"h", 1, "old-user", "old-password"}},
      {"trailing semicolon adds an empty password", "h:1;user;", {"h", 1, "user", ""}},
      {"two trailing semicolons", "h:1;;", {"h", 1, "old-user", "old-password"}},
      {"field form with a scheme prefix",
       "http://10.0.0.1:8080;user;secret",
       {"10.0.0.1", 8080, "user", "secret"}},

      {"two fields: nothing changes", "h:1;user", unchanged},
      {"bare host and port: no credentials", "10.0.0.1:8080", {"10.0.0.1", 8080, "", ""}},
      {"bare host and port with a scheme prefix",
       " http://10.0.0.1:8080 ",
       {"10.0.0.1", 8080, "", ""}},
      {"bare host without a port: nothing changes", "proxyhost", unchanged},
      {"a line of blanks: nothing changes", " \t ", unchanged},
      {"unclosed quote runs to the end", "h:1;\"user;secret", unchanged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxySettings settings = previous;
    ApplyProxy(settings, row.entry);
    EXPECT_EQ(settings.Host, row.expected.Host);
    EXPECT_EQ(settings.Port, row.expected.Port);
    EXPECT_EQ(settings.UserName, row.expected.UserName);
    EXPECT_EQ(settings.Password, row.expected.Password);
  }
}

// The log names a proxy by its host and port, whatever its credentials hold: a host never holds
// "@" while a password may, so the address is what follows the last "@", and a line that starts
// with an address followed by fields is the field form whatever its fields hold.
TEST(ApplyProxyTest, CredentialsWithAnyCharactersStayOutOfTheLogName) {
  struct Row {
    const char* name;
    std::string entry;
    ProxySettings expected;
  };
  const Row rows[] = {
      {"@ and : in the password",
       "user:p@ss:w@rd@10.0.0.1:8080",
       {"10.0.0.1", 8080, "user", "p@ss:w@rd"}},
      {"the same with a scheme prefix",
       "http://user:p@ss:w@rd@10.0.0.1:8080",
       {"10.0.0.1", 8080, "user", "p@ss:w@rd"}},
      {"@ in the user name", "us@r:pw@10.0.0.1:8080", {"10.0.0.1", 8080, "us@r", "pw"}},
      {"// in the password", "user:a//b@10.0.0.1:8080", {"10.0.0.1", 8080, "user", "a//b"}},
      {"; in the password", "user:pa;ss@10.0.0.1:8080", {"10.0.0.1", 8080, "user", "pa;ss"}},
      {"two ; in the password", "user:a;b;c@10.0.0.1:8080", {"10.0.0.1", 8080, "user", "a;b;c"}},
      {"a blank in the password", "user:pa ss@10.0.0.1:8080", {"10.0.0.1", 8080, "user", "pa ss"}},
      {"field form, @ and : in the password",
       "10.0.0.1:8080;user;p@ss:w@rd",
       {"10.0.0.1", 8080, "user", "p@ss:w@rd"}},
      {"field form, the password ends like an address",
       "10.0.0.1:8080;user;p@ss:99",
       {"10.0.0.1", 8080, "user", "p@ss:99"}},
      {"field form with blanks, @ in the password",
       "10.0.0.1:8080 user p@ss",
       {"10.0.0.1", 8080, "user", "p@ss"}},
      {"field form, : and @ in the user name",
       "10.0.0.1:8080;us:e@r;pw",
       {"10.0.0.1", 8080, "us:e@r", "pw"}},
      {"field form with a scheme prefix, @ in the password",
       "http://10.0.0.1:8080;user;p@ss",
       {"10.0.0.1", 8080, "user", "p@ss"}},
      {"quoted fields holding ; @ and a blank",
       "10.0.0.1:8080;\"us;er\";\"p@ss w@rd\"",
       {"10.0.0.1", 8080, "us;er", "p@ss w@rd"}},
      {"bare host and port", "10.0.0.1:8080", {"10.0.0.1", 8080, "", ""}},
      {"bare host and port with a scheme prefix",
       "http://10.0.0.1:8080",
       {"10.0.0.1", 8080, "", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxySettings settings;
    ApplyProxy(settings, row.entry);
    EXPECT_EQ(settings.Host, row.expected.Host);
    EXPECT_EQ(settings.Port, row.expected.Port);
    EXPECT_EQ(settings.UserName, row.expected.UserName);
    EXPECT_EQ(settings.Password, row.expected.Password);
    EXPECT_TRUE(IsUsableProxyEntry(row.entry));

    // Every place the log names an entry.
    const std::string name = "10.0.0.1:8080";
    EXPECT_EQ(ProxyDisplayName(row.entry), name);
    EXPECT_EQ(FormatWorkerLogLine("t", row.entry, "Запускаем"), "t (" + name + "): Запускаем");
    EXPECT_EQ(ProxyHealthChangeText(
                  {ProxyHealthChange::What::Returned, row.entry, {}, FailureKind::None, 0}),
              "Прокси " + name + " снова в работе");
  }
}

}  // namespace
}  // namespace mirava::engine
