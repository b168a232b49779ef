/*
 * Checks how RobotsRules::Parse turns a robots.txt body into the rules that apply to the product
 * token, and how Allows judges paths against them. Most tests are tables run through CheckRobots;
 * each case parses one file and states, for each path, whether it must be allowed. The cases cover
 * group choice, the longest-match rule with wildcards and end anchors, comparing percent-escaped
 * and raw text, UTF-8, Windows-1251 and UTF-16 input, an empty or non-robots body, and the size
 * limit on input.
 */
#include "analysis/robots_txt.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "analysis/text_encoding.h"

namespace mirava::analysis {
namespace {

// Every parse in this file asks for the rules of this token.
constexpr std::string_view kProduct = "MiravaBot";

struct RobotsCase {
  const char* name;
  std::string robots;
  std::vector<std::pair<std::string, bool>> paths;  // path, allowed
};

// Uses EXPECT so that every path of every case is checked, and names the case and path in any
// failure.
void CheckRobots(const std::vector<RobotsCase>& cases) {
  for (const RobotsCase& c : cases) {
    const RobotsRules rules = RobotsRules::Parse(c.robots, kProduct);
    for (const auto& [path, allowed] : c.paths) {
      EXPECT_EQ(rules.Allows(path), allowed) << c.name << ": " << path;
    }
  }
}

// The tables here show that the longest matching User-agent prefix of the token decides. Agent
// names longer than the token never match, and groups naming the same agent are merged.
TEST(RobotsRulesTest, ChoosesTheGroupOfTheProduct) {
  CheckRobots({
      {"specific group over *",
       "User-agent: *\nDisallow: /\n\nUser-agent: MiravaBot\nDisallow: /private\n",
       {{"/", true}, {"/contacts", true}, {"/private/1", false}}},
      {"letter case and version ignored",
       "User-agent: miravabot/2.1\nDisallow: /x\n",
       {{"/x", false}, {"/y", true}}},
      {"a prefix of the token matches, the longest one wins",
       "User-agent: Mirava\nDisallow: /a\n\nUser-agent: MiravaBot\nDisallow: /b\n",
       {{"/a", true}, {"/b", false}}},
      {"a longer name does not match",
       "User-agent: MiravaBot-Images\nDisallow: /\n",
       {{"/", true}}},
      {"no group matching", "User-agent: Googlebot\nDisallow: /\n", {{"/", true}}},
      {"consecutive User-agent lines share the rules",
       "User-agent: Googlebot\nUser-agent: MiravaBot\nDisallow: /shared\n",
       {{"/shared", false}}},
      {"a User-agent line after rules starts a group",
       "User-agent: MiravaBot\nDisallow: /a\nUser-agent: Other\nDisallow: /b\n",
       {{"/a", false}, {"/b", true}}},
      {"groups of the same agent are merged",
       "User-agent: MiravaBot\nDisallow: /a\n\nUser-agent: Other\nDisallow: /\n\n"
       "User-agent: MIRAVABOT\nDisallow: /b\n",
       {{"/a", false}, {"/b", false}, {"/c", true}}},
      {"the * groups are merged too",
       "User-agent: *\nDisallow: /a\nUser-agent: *\nDisallow: /b\n",
       {{"/a", false}, {"/b", false}, {"/c", true}}},
      {"rules before any User-agent line are ignored",
       "Disallow: /\nUser-agent: *\nDisallow: /x\n",
       {{"/", true}, {"/x", false}}},
      {"comments, unknown lines and blanks",
       "# robots for firma.ru\nUser-agent: * # everyone\nCrawl-delay: 5\nHost: firma.ru\n"
       "Clean-param: utm_source /\n   Disallow:   /cart   # the basket\nSitemap: "
       "https://firma.ru/sitemap.xml\nnonsense without a colon\n",
       {{"/cart/1", false}, {"/contacts", true}}},
  });
}

// The most specific rule wins, with each wildcard counted as one character. A tie goes to Allow,
// "$" anchors the end of the path, and /robots.txt stays allowed even under "Disallow: /".
TEST(RobotsRulesTest, TheLongestMatchingRuleDecides) {
  CheckRobots({
      {"longest match",
       "User-agent: *\nDisallow: /shop\nAllow: /shop/contacts\n",
       {{"/shop/cart", false}, {"/shop/contacts", true}, {"/shop/contacts/map", true}}},
      {"Allow wins a tie", "User-agent: *\nDisallow: /page\nAllow: /page\n", {{"/page", true}}},
      {"a wildcard counts as a character",
       "User-agent: *\nAllow: /a.php\nDisallow: /*.php\n",
       {{"/a.php", true}, {"/b.php", false}}},
      {"wildcards",
       "User-agent: *\nDisallow: /*?sort=\nDisallow: /catalog/*/print\n",
       {{"/catalog?sort=asc", false},
        {"/catalog", true},
        {"/catalog/tools/drills/print", false},
        {"/catalog/print", true}}},
      {"end anchor",
       "User-agent: *\nDisallow: /*.pdf$\n",
       {{"/price.pdf", false}, {"/price.pdf?v=2", true}, {"/price.pdf.html", true}}},
      {"end anchor without a wildcard",
       "User-agent: *\nDisallow: /$\n",
       {{"/", false}, {"/contacts", true}}},
      {"several wildcards in a row",
       "User-agent: *\nDisallow: /a**b***c\n",
       {{"/a-b-c", false}, {"/abc", false}, {"/acb", true}}},
      {"matching pieces taken at their first place",
       "User-agent: *\nDisallow: /*ab*abc$\n",
       {{"/xababcabc", false}, {"/abc", true}, {"/ababc", false}}},
      {"empty Disallow allows everything", "User-agent: *\nDisallow:\n", {{"/", true}}},
      {"an empty Disallow does not undo the others",
       "User-agent: *\nDisallow:\nDisallow: /admin\n",
       {{"/admin", false}, {"/", true}}},
      {"robots.txt itself stays readable",
       "User-agent: *\nDisallow: /\n",
       {{"/robots.txt", true}, {"/robots.txt.bak", false}}},
  });
}

// Rules and paths must match whether they hold raw UTF-8 or percent escapes in either letter case,
// while an escaped slash stays different from a real "/".
TEST(RobotsRulesTest, ComparesPathsAndRulesInOneEncoding) {
  const std::string cart_utf8 = "/%D0%BA%D0%BE%D1%80%D0%B7%D0%B8%D0%BD%D0%B0";  // "/корзина"
  CheckRobots({
      {"raw UTF-8 rule, encoded path",
       "User-agent: *\nDisallow: /корзина\n",
       {{cart_utf8, false}, {"/корзина", false}, {"/каталог", true}}},
      {"lower-case escapes",
       "User-agent: *\nDisallow: /%d0%ba%d0%be%d1%80\n",
       {{cart_utf8, false}}},
      {"escaped unreserved characters",
       "User-agent: *\nDisallow: /%7Euser/%61\n",
       {{"/~user/a", false}, {"/%7euser/%61", false}}},
      {"an escaped slash is not a slash",
       "User-agent: *\nDisallow: /a%2Fb\n",
       {{"/a/b", true}, {"/a%2fb", false}}},
      {"Windows-1251 file",
       Utf16ToWindows1251(u"User-agent: *\nDisallow: /корзина\n"),
       {{cart_utf8, false}}},
      {"byte-order mark and CR LF",
       "\xEF\xBB\xBFUser-agent: *\r\nDisallow: /admin\r\n",
       {{"/admin", false}, {"/", true}}},
      {"CR line ends",
       "User-agent: MiravaBot\rDisallow: /a\rUser-agent: *\rDisallow: /\r",
       {{"/a", false}, {"/b", true}}},
  });
}

TEST(RobotsRulesTest, ReadsUtf16Files) {
  std::string little_endian = "\xFF\xFE";
  // Builds a little-endian UTF-16 file by hand: after the FF FE mark, each unit is written as its
  // low byte, then its high byte.
  for (const char16_t unit : std::u16string(u"User-agent: *\r\nDisallow: /корзина\r\n")) {
    little_endian += static_cast<char>(unit & 0xFF);
    little_endian += static_cast<char>(unit >> 8);
  }
  const RobotsRules rules = RobotsRules::Parse(little_endian, kProduct);
  EXPECT_FALSE(rules.Allows("/%D0%BA%D0%BE%D1%80%D0%B7%D0%B8%D0%BD%D0%B0"));
  EXPECT_TRUE(rules.Allows("/"));
}

TEST(RobotsRulesTest, NothingIsForbiddenWithoutRules) {
  // A default-constructed rule set allows everything, and so do an empty body and an HTML error
  // page.
  const RobotsRules everything;
  EXPECT_TRUE(everything.Allows("/"));
  EXPECT_TRUE(everything.Allows("/admin?x=1"));
  EXPECT_TRUE(RobotsRules::Parse("", kProduct).Allows("/"));
  EXPECT_TRUE(RobotsRules::Parse("<html><body>Not found</body></html>", kProduct).Allows("/"));
}

TEST(RobotsRulesTest, ReadsOnlyTheFirst500KiB) {
  const std::string comments(500 * 1024, '#');
  // The first line is read whole; the one the limit cuts through, and all after it, are not.
  const std::string robots = "User-agent: *\nDisallow: /a\n" + comments + "\nDisallow: /\n";
  const RobotsRules rules = RobotsRules::Parse(robots, kProduct);
  EXPECT_FALSE(rules.Allows("/a"));
  EXPECT_TRUE(rules.Allows("/b"));

  // 14 + 511974 bytes reach 511988, so the limit falls after the 12 bytes "Disallow: /p". That
  // partial rule would block "/pri", so expecting it allowed shows that the cut line is dropped,
  // not shortened.
  std::string cut =
      "User-agent: *\n" + std::string(500 * 1024 - 26, '\n') + "Disallow: /private-area";
  EXPECT_TRUE(RobotsRules::Parse(cut, kProduct).Allows("/pri"));
}

}  // namespace
}  // namespace mirava::analysis
