#pragma once
// What an organization's site lets the program fetch, read from its robots.txt as the robots
// exclusion rules that search engines follow have it.
#include <string>
#include <string_view>
#include <vector>

namespace mirava::analysis {

// A site's robots.txt rules for one user agent.
class RobotsRules {
 public:
  // Everything allowed (no robots.txt, or it could not be read).
  RobotsRules() = default;

  // The groups whose User-agent line matches `product_token` (letter case ignored; a line
  // naming a prefix of the token matches too, the longest one wins, and equal ones are merged),
  // else the "*" groups; Allow/Disallow with "*" and "$" patterns, the longest pattern that
  // matches wins, Allow wins a tie; an empty Disallow allows everything. Any charset, a
  // byte-order mark, CR LF or CR line ends. Only the first 500 KiB are read.
  static RobotsRules Parse(std::string_view text, std::string_view product_token);

  // `path` is the path and query of the address ("/contacts?x=1"), starting with "/". The work
  // is at most the pattern's length times the path's for each rule.
  bool Allows(std::string_view path) const;

 private:
  struct Rule {
    std::string Pattern;  // percent-encoding normalized, as paths are before they are compared
    bool Allow;
  };
  std::vector<Rule> rules_;
};

}  // namespace mirava::analysis
