/*
 * Checks FindContactLinks table by table: each case feeds one page and expects the exact list of
 * hrefs, in page order. The first test covers what makes a link count, through its text in Russian
 * or English, in any case, spread over tags and lines, or through its address alone, and how the
 * address is returned. The second covers links that must be left out, repeats, and broken markup.
 */
#include "analysis/contact_links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/text_encoding.h"

namespace mirava::analysis {
namespace {

using ::testing::ElementsAreArray;

// One page and the hrefs expected from it in page order; name labels the case in failure output.
struct LinkCase {
  const char* name;
  std::string page;
  std::vector<std::string> expected;
};

void CheckLinks(const std::vector<LinkCase>& cases) {
  for (const LinkCase& c : cases) {
    // All cases share one EXPECT line, so the trace is what tells which case failed.
    SCOPED_TRACE(c.name);
    // ElementsAreArray demands the same count and order, so an extra or reordered link fails too.
    EXPECT_THAT(FindContactLinks(c.page), ElementsAreArray(c.expected));
  }
}

// The expected hrefs show how addresses are read: "&amp;" comes back as "&", surrounding blanks
// and inner line breaks disappear, and a Windows-1251 page matches on its Cyrillic text just as a
// UTF-8 one does.
TEST(FindContactLinksTest, TakesLinksWhoseTextOrAddressNamesAContactPage) {
  CheckLinks({
      {"Russian link text", "<a href=\"/page-12/\">Контакты</a>", {"/page-12/"}},
      {"text in capitals", "<a href=\"/p1\">КОНТАКТНАЯ ИНФОРМАЦИЯ</a>", {"/p1"}},
      {"text in nested tags with a no-break space",
       "<a href=\"/p2\"><span class=\"menu\">О&nbsp;компании</span></a>",
       {"/p2"}},
      {"text broken over lines", "<a href=\"/p3\">О\n      компании</a>", {"/p3"}},
      {"English words", "<a href=\"/p4\">Contact us</a><a href=\"/p5\">About</a>", {"/p4", "/p5"}},
      {"requisites", "<a href=\"/p6\">Реквизиты</a>", {"/p6"}},
      {"address alone", "<a href=\"/contact-us/\"><img src=\"mail.svg\"></a>", {"/contact-us/"}},
      {"Latin spellings of Russian words",
       "<a href=\"/kontakty/\">x</a><a href=\"/o-kompanii\">y</a><a href=\"/rekvizity.html\">z</a>",
       {"/kontakty/", "/o-kompanii", "/rekvizity.html"}},
      // Returned as written; only the look at it is decoded.
      {"percent-encoded Cyrillic address",
       "<a href=\"/%D0%9A%D0%BE%D0%BD%D1%82%D0%B0%D0%BA%D1%82%D1%8B\">Написать нам</a>",
       {"/%D0%9A%D0%BE%D0%BD%D1%82%D0%B0%D0%BA%D1%82%D1%8B"}},
      {"absolute and scheme-relative addresses",
       "<a href=\"https://firma.ru/contacts\">x</a><a href=\"//firma.ru/about/\">y</a>",
       {"https://firma.ru/contacts", "//firma.ru/about/"}},
      {"upper-case tag, single quotes and unquoted values",
       "<A CLASS=menu HREF='/p7'>Контакты</A><a class=x href=/p8>Контакты</a>",
       {"/p7", "/p8"}},
      {"references in the address",
       "<a href=\"/contacts?city=1&amp;lang=ru\">x</a>",
       {"/contacts?city=1&lang=ru"}},
      {"blanks around and line breaks inside the address",
       "<a href=\"  /con\n\ttacts \">x</a>",
       {"/contacts"}},
      {"a quoted \">\" inside the tag", "<a title=\"a > b\" href=\"/p9\">Контакты</a>", {"/p9"}},
      {"Windows-1251 page",
       Utf16ToWindows1251(u"<a href=\"/p10\">Контакты</a><a href=\"/p11\">Каталог</a>"),
       {"/p10"}},
  });
}

// Non-page schemes are refused even in mixed case, after a leading blank or split by a tab
// reference; an empty or missing href and a same-page anchor give nothing; the first of repeated
// addresses keeps its place.
TEST(FindContactLinksTest, LeavesOutOtherLinksAndRepeats) {
  // The last two cases expect nothing at all: once a tag or a quote runs to the end of the page,
  // no later link is read, not even the well-formed one after it.
  CheckLinks({
      {"other pages", "<a href=\"/catalog\">Каталог</a><a href=\"/\">Главная</a>", {}},
      {"other schemes",
       "<a href=\"mailto:info@firma.ru\">Контакты</a><a href=\"tel:+74951234567\">Контакты</a>"
       "<a href=\"javascript:void(0)\">Контакты</a><a href=\" JavaScript:openContacts()\">x</a>"
       "<a href=\"java&#x09;script:alert(1)\">Контакты</a><a href=\"viber://contact\">x</a>",
       {}},
      {"anchors on the same page", "<a href=\"#contacts\">Контакты</a>", {}},
      {"no or empty address", "<a name=\"contacts\">Контакты</a><a href=\"\">Контакты</a>", {}},
      {"repeats kept once, in page order",
       "<a href=\"/contacts\">Контакты</a><a href=\"/about\">О компании</a>"
       "<a href=\"/contacts\">Наши контакты</a>",
       {"/contacts", "/about"}},
      {"tags that only start like a link",
       "<abbr href=\"/contacts\">Контакты</abbr><address>Контакты</address>",
       {}},
      // An unclosed link ends where the next one starts, so its text is not the next link's.
      {"unclosed link", "<a href=\"/catalog\">Каталог<a href=\"/p12\">Контакты</a>", {"/p12"}},
      {"commented out",
       "<!-- <a href=\"/old-contacts\">Контакты</a> --><a href=\"/p13\">Контакты</a>",
       {"/p13"}},
      {"tag cut off by the end of the page", "<a href=\"/contacts\"", {}},
      {"quote without its end", "<a href=\"/contacts>Контакты</a><a href=\"/p14\">x</a>", {}},
  });
}

}  // namespace
}  // namespace mirava::analysis
