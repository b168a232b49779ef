#pragma once
// The e-mail addresses an organization shows on its own site. The readers search the page's bytes
// with memchr and look only a bounded distance around what they find, so a page of any shape is
// read in linear time.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirava::analysis {

// At most this many addresses go into a row.
inline constexpr std::size_t kMaxEmailsPerRow = 5;

// The addresses on one page of an organization's own site, as received (UTF-8, or Windows-1251
// as SitePageUtf8 decides): mailto: links first (in page order), then addresses in the page's
// text, then the obfuscated spellings ("name [at] host.ru", "name(собака)host[dot]ru");
// lower-case, de-duplicated, in the order found. Each passes IsAcceptableEmailAddress. No limit
// on the count (the caller takes kMaxEmailsPerRow).
std::vector<std::string> FindEmailAddresses(std::string_view page);

// Joins up to kMaxEmailsPerRow addresses with ", ".
std::string JoinEmailAddresses(const std::vector<std::string>& addresses);

// True for a candidate that counts as a real address (already lower-case, "local@host"): a local
// part of letters, digits and ".", "_", "+", "-"; a host name with a top-level domain (Latin
// letters, punycode, or one of the Cyrillic ones such as "рф"); no placeholder, image or
// error-reporting address. Lengths are counted in bytes.
bool IsAcceptableEmailAddress(std::string_view address);

// Shared with the contact-link reader.

// The page as UTF-8: a UTF-8 byte-order mark is dropped; a page that declares windows-1251 or
// cp1251 in a <meta> tag, or declares nothing and is not well-formed UTF-8, is decoded from
// Windows-1251; a page that declares UTF-8, or is mostly well-formed UTF-8, has its few malformed
// sequences replaced by U+FFFD. The result is `page` itself when it needs no change, otherwise
// it lives in `storage`. Always well-formed UTF-8.
std::string_view SitePageUtf8(std::string_view page, std::string& storage);

// Numeric character references and the named ones that can spell an address or a link (amp,
// lt, gt, quot, apos, nbsp, commat, period, colon, lowbar, hyphen, brackets) decoded in one pass;
// anything else is kept as it is. Well-formed UTF-8 in, well-formed UTF-8 out.
std::string DecodeCharacterReferences(std::string_view text);

// "%XX" escapes decoded ("+" stays); the bytes read as UTF-8 when they are well-formed, else as
// Windows-1251, and returned as UTF-8.
std::string PercentDecodeUtf8(std::string_view text);

}  // namespace mirava::analysis
