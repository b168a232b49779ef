#include "analysis/email_addresses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/text_encoding.h"

namespace mirava::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Addresses = std::vector<std::string>;

// The page as a Russian site from the Windows-1251 days sends it.
std::string Windows1251(std::u16string_view text) {
  return Utf16ToWindows1251(text);
}

// A named page and every address it should yield, in order.
struct FindCase {
  const char* name;
  std::string page;
  Addresses expected;
};

void CheckFinds(const std::vector<FindCase>& cases) {
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // ElementsAreArray fails on a missing, extra or reordered address; the trace names the case.
    EXPECT_THAT(FindEmailAddresses(c.page), ElementsAreArray(c.expected));
  }
}

TEST(FindEmailAddressesTest, ReadsMailtoLinks) {
  // A mailto link may hold several addresses split by commas or semicolons, with or without
  // encoded blanks; the part after "?" is dropped and the result lower-cased, and a placeholder
  // yields nothing even inside mailto.
  CheckFinds({
      {"subject and body dropped",
       "<a href=\"mailto:Info@Firma.ru?subject=Заказ&amp;body=Здравствуйте\">Написать</a>",
       {"info@firma.ru"}},
      {"several addresses in one link",
       "<a href=\"mailto:sales@firma.ru,%20buh@firma.ru; hr@firma.ru\">Отделы</a>",
       {"sales@firma.ru", "buh@firma.ru", "hr@firma.ru"}},
      {"scheme in any case, at sign percent-encoded",
       "<a href='MailTo:office%40firma.ru'>x</a>",
       {"office@firma.ru"}},
      {"unquoted href", "<a href=mailto:office@firma.ru>x</a>", {"office@firma.ru"}},
      {"whole link written in references",
       "<a href=\"&#109;&#97;&#105;&#108;&#116;&#111;&#58;&#105;&#110;&#102;&#111;&#64;&#102;&#105;"
       "&#114;&#109;&#97;&#46;&#114;&#117;\">написать</a>",
       {"info@firma.ru"}},
      // Only the mailto: reading may take this one: the plain reading would see "nfo@".
      {"percent escape inside the local part",
       "<a href=\"mailto:%69nfo@firma.ru\">x</a>",
       {"info@firma.ru"}},
      {"mailto of a placeholder", "<a href=\"mailto:you@example.com\">x</a>", {}},
  });
}

// The expected results show the boundaries: punctuation, quotes and Cyrillic letters around an
// address are not part of it, a final dot goes with the sentence, and a 64-character local part
// passes while 65 fails.
TEST(FindEmailAddressesTest, ReadsAddressesInText) {
  CheckFinds({
      {"glued to Cyrillic text with punctuation",
       "<p>почта:info@firma.ru,тел. 8 800</p><p>(zakaz@firma.ru)</p><p>«buh@firma.ru»</p>",
       {"info@firma.ru", "zakaz@firma.ru", "buh@firma.ru"}},
      {"full stop at the end of a sentence", "пишите на info@firma.ru.", {"info@firma.ru"}},
      {"ellipsis before and after", "Пишите...info@firma.ru...", {"info@firma.ru"}},
      {"host glued to a Cyrillic word", "e-mail: info@firma.ruзвоните", {"info@firma.ru"}},
      {"host glued to a sentence after its dot", "info@firma.ru.Пишите", {"info@firma.ru"}},
      {"the same address twice in different case",
       "Info@Firma.ru и ещё раз INFO@FIRMA.RU",
       {"info@firma.ru"}},
      {"at sign as references",
       "a&#64;firma.ru b&#x40;firma.ru c&commat;firma.ru d&#064;firma.ru",
       {"a@firma.ru", "b@firma.ru", "c@firma.ru", "d@firma.ru"}},
      {"address between references", "&lt;info@firma.ru&gt;&nbsp;", {"info@firma.ru"}},
      {"Cyrillic domain", "Почта: Info@Стройка.РФ", {"info@стройка.рф"}},
      {"punycode domain", "info@xn--80atjc.xn--p1ai", {"info@xn--80atjc.xn--p1ai"}},
      {"real providers",
       "ivanov@mail.ru, petrov@yandex.ru, sidorov@gmail.com",
       {"ivanov@mail.ru", "petrov@yandex.ru", "sidorov@gmail.com"}},
      {"local part of 64 characters",
       std::string(64, 'a') + "@firma.ru",
       {std::string(64, 'a') + "@firma.ru"}},
      {"local part of 65 characters", std::string(65, 'a') + "@firma.ru", {}},
      {"two dots in a row", "a..b@firma.ru", {}},
      {"no count limit",
       "a@firma.ru b@firma.ru c@firma.ru d@firma.ru e@firma.ru f@firma.ru g@firma.ru",
       {"a@firma.ru", "b@firma.ru", "c@firma.ru", "d@firma.ru", "e@firma.ru", "f@firma.ru",
        "g@firma.ru"}},
  });
}

// Each case holds an "@" between word characters that is no address: image and font names, version
// pins, keys inside script addresses, handles and map coordinates; all must give an empty list.
TEST(FindEmailAddressesTest, LeavesOutWhatIsNoAddress) {
  CheckFinds({
      {"retina images", "<img src=\"/img/logo@2x.png\"><img srcset=\"icon@3x.webp 3x\">", {}},
      {"style sheets and fonts", "url(/fonts/roboto@2x.woff2) /css/main@1.css", {}},
      {"placeholders", "you@example.com name@domain.ru info@site.ru me@yoursite.com", {}},
      {"host without a dot", "admin@localhost", {}},
      {"numeric top-level label", "root@192.168.0.1", {}},
      {"package versions in script addresses",
       "<script src=\"https://cdn.jsdelivr.net/npm/swiper@8.4.5/swiper-bundle.min.js\"></script>",
       {}},
      {"error-reporting key in a script",
       "<script>Sentry.init({dsn:\"https://"
       "0123456789abcdef0123456789abcdef@o450123.ingest.sentry.io"
       "/5501234\"});</script><script>{\"dsn\":\"https://2d8fe7b1b7c94c6fa2d2d1a1b0ecf4a6@"
       "sentry-next.wixpress.com/68\"}</script>",
       {}},
      {"style rules and handles", "@media (max-width: 600px) {} Мы в Telegram: @firma_ru", {}},
      {"at sign in a map address", "https://www.google.com/maps/@55.7558,37.6173,15z", {}},
      {"bracketed at without a host", "var x = list[at]; f(at) {at}", {}},
  });
}

// Marker words need blanks or brackets around them: собака glued to both words gives nothing, and
// so does собака as an ordinary word with no address around it; the markers are still found when
// the page is Windows-1251.
TEST(FindEmailAddressesTest, ReadsObfuscatedSpellings) {
  CheckFinds({
      {"[at] with blanks and [dot]", "zakaz [at] stroy-mir [dot] ru", {"zakaz@stroy-mir.ru"}},
      {"(at) without blanks", "zakaz(at)stroy-mir(dot)ru", {"zakaz@stroy-mir.ru"}},
      {"{AT} in capitals", "zakaz {AT} stroy-mir.ru", {"zakaz@stroy-mir.ru"}},
      {"no-break spaces around the marker",
       "zakaz&nbsp;[at]&nbsp;stroy-mir.ru",
       {"zakaz@stroy-mir.ru"}},
      {"собака as a word", "почта: zakaz собака stroy-mir.ru", {"zakaz@stroy-mir.ru"}},
      {"[собака] and (Собака)",
       "zakaz[собака]stroy-mir.ru, buh (Собака) stroy-mir.ru",
       {"zakaz@stroy-mir.ru", "buh@stroy-mir.ru"}},
      {"[точка] for the dot", "zakaz [собака] stroy-mir [точка] ru", {"zakaz@stroy-mir.ru"}},
      {"собака in a Windows-1251 page",
       Windows1251(
           u"<p>Почта: zakaz собака stroy-mir.ru, бухгалтерия: buh(собака)stroy-mir.ru</p>"),
       {"zakaz@stroy-mir.ru", "buh@stroy-mir.ru"}},
      {"[at] in a Windows-1251 page",
       Windows1251(u"Пишите: zakaz [at] stroy-mir.ru"),
       {"zakaz@stroy-mir.ru"}},
      // A cut-off character must not turn the whole page into Windows-1251.
      {"UTF-8 page with one broken byte",
       "<p>Отдел продаж: zakaz собака stroy-mir.ru</p><p>Адрес: г. Москва\xD0</p>",
       {"zakaz@stroy-mir.ru"}},
      {"собака glued to the words", "zakazсобакаstroy-mir.ru", {}},
      {"собака as an ordinary word", "Собака лает, караван идёт.", {}},
  });
}

// Traced: the two mailto links give their addresses first, the second lower-cased; the text pass
// meets the sales address and the link text again, both dropped as repeats; the [at] spelling
// comes last.
TEST(FindEmailAddressesTest, MailtoLinksComeFirstThenTextThenObfuscations) {
  const std::string page =
      "<p>Бухгалтерия: buh [at] firma.ru</p>\n"
      "<p>Отдел продаж: sales@firma.ru</p>\n"
      "<footer><a href=\"mailto:info@firma.ru\">info@firma.ru</a>"
      "<a href=\"mailto:SALES@firma.ru\">Продажи</a></footer>";
  EXPECT_THAT(FindEmailAddresses(page),
              ElementsAre("info@firma.ru", "sales@firma.ru", "buh@firma.ru"));
}

TEST(JoinEmailAddressesTest, JoinsAtMostFiveWithCommas) {
  EXPECT_EQ(JoinEmailAddresses({}), "");
  EXPECT_EQ(JoinEmailAddresses({"a@firma.ru"}), "a@firma.ru");
  // Six addresses in, only the first five come out, joined by a comma and a blank; no addresses
  // give an empty string.
  EXPECT_EQ(JoinEmailAddresses({"a@f.ru", "b@f.ru", "c@f.ru", "d@f.ru", "e@f.ru", "f@f.ru"}),
            "a@f.ru, b@f.ru, c@f.ru, d@f.ru, e@f.ru");
}

// Unlike FindEmailAddresses, the filter takes an address as it is: a capital letter anywhere fails
// instead of being lower-cased.
TEST(IsAcceptableEmailAddressTest, KeepsRealAddressesOnly) {
  const std::string label_63 = std::string(63, 'b');
  const std::string label_64 = std::string(64, 'b');
  // 63 + 1 + 190 = 254 bytes; one more in the local part is still a local part of 64.
  const std::string host_190 =
      std::string(62, 'c') + "." + std::string(60, 'c') + "." + std::string(63, 'c') + ".ru";
  const std::string longest = std::string(63, 'a') + "@" + host_190;
  const struct {
    std::string address;
    bool expected;
  } cases[] = {
      {"info@firma.ru", true},
      {"first.last+tag@mail.ru", true},
      {"o-neil_2@sub.firma.com", true},
      {"info@xn--80atjc.xn--p1ai", true},
      {"info@стройка.рф", true},
      {"info@стройка.москва", true},
      {"a@" + label_63 + ".ru", true},
      {"a@" + label_64 + ".ru", false},
      {longest, true},
      {"a" + longest, false},
      {"Info@firma.ru", false},
      {"info@Firma.ru", false},
      {"info@firma", false},
      {"info@firma.r", false},
      {"info@firma.r2", false},
      {"info@firma.xn--", false},
      {"info@1.2.3.4", false},
      {"info@firma..ru", false},
      {"info@-firma.ru", false},
      {"info@firma-.ru", false},
      {"info@.firma.ru", false},
      {"info@firma.ru.", false},
      {".info@firma.ru", false},
      {"info.@firma.ru", false},
      {"in..fo@firma.ru", false},
      {"in fo@firma.ru", false},
      {"in\"fo@firma.ru", false},
      {"@firma.ru", false},
      {"info@", false},
      {"info", false},
      {"a@b@firma.ru", false},
      {"info@стройкаru.рф", false},
      {"info@стройка.ру", false},
      {"logo@2x.png", false},
      {"bg@header.jpeg", false},
      {"app@bundle.js", false},
      {"main@styles.css", false},
      {"info@example.com", false},
      {"info@example.ru", false},
      {"info@mail.example", false},
      {"info@mail.example.org", false},
      {"info@domain.ru", false},
      {"info@domain.com", false},
      {"info@site.ru", false},
      {"info@yoursite.com", false},
      {"info@yourdomain.ru", false},
      {"info@mysite.ru", false},
      {"info@test.com", false},
      {"info@firma.test", false},
      {"info@сайт.рф", false},
      {"info@mysite-shop.ru", true},
      {"info@testlab.ru", true},
      {"0123456789abcdef0123456789abcdef@o1.ingest.sentry.io", false},
      {"0123456789abcdef0123456789abcdef@firma.ru", false},
      {"12345@sentry.wixpress.com", false},
      {"info@sentry-next.wixpress.com", false},
      {"deadbeef@firma.ru", true},
  };
  // Placeholder hosts are refused only as whole names: hosts that merely contain such a word pass;
  // a 32-hex-digit local part fails even on an ordinary host while an eight-digit one passes.
  for (const auto& c : cases) {
    EXPECT_EQ(IsAcceptableEmailAddress(c.address), c.expected) << c.address;
  }
  EXPECT_EQ(longest.size(), 254u);
}

// Each page goes through SitePageUtf8 and must come out well-formed UTF-8. A charset declared in a
// meta tag wins over bytes that are also valid UTF-8, a script's charset attribute does not count,
// and without a declaration mostly-UTF-8 text stays UTF-8 with its broken bytes replaced.
TEST(SitePageUtf8Test, ChoosesTheCharsetAsBrowsersWould) {
  const struct {
    const char* name;
    std::string page;
    std::string expected;
  } cases[] = {
      {"UTF-8 as it is", "<p>Контакты</p>", "<p>Контакты</p>"},
      {"byte-order mark dropped", "\xEF\xBB\xBF<p>Ок</p>", "<p>Ок</p>"},
      {"Windows-1251 bytes without a declaration", Windows1251(u"<p>Контакты</p>"),
       "<p>Контакты</p>"},
      // "Тё" in Windows-1251 is also well-formed UTF-8 ("Ҹ").
      {"meta charset", "<meta charset=\"windows-1251\">\xD2\xB8",
       "<meta charset=\"windows-1251\">Тё"},
      {"http-equiv content",
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=CP1251\">\xD2\xB8",
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=CP1251\">Тё"},
      {"a script's charset is not the page's",
       "<script src=\"a.js\" charset=\"windows-1251\"></script>\xD2\xB8",
       "<script src=\"a.js\" charset=\"windows-1251\"></script>\xD2\xB8"},
      {"declared UTF-8 keeps its Cyrillic around a broken byte", "<meta charset=utf-8>Ё\xFFж",
       "<meta charset=utf-8>Ё\xEF\xBF\xBDж"},
      {"mostly UTF-8 without a declaration", "Москва, Тверская\xE2\x82",
       "Москва, Тверская\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string storage;
    // storage is filled only when the text must change; the returned view may point into it, so
    // storage is declared in the loop beside the view.
    const std::string_view text = SitePageUtf8(c.page, storage);
    EXPECT_EQ(text, c.expected);
    EXPECT_TRUE(IsWellFormedUtf8(text));
  }
  // No copy when the page needs no change.
  const std::string page = "<p>Контакты: info@firma.ru</p>";
  std::string storage;
  EXPECT_EQ(SitePageUtf8(page, storage).data(), page.data());
}

// The page is kept as it is exactly when it is well-formed UTF-8; generated pages put every
// kind of sequence, broken ones too, at every offset of the eight-byte words the check reads.
TEST(SitePageUtf8Test, KeepsExactlyTheWellFormedPages) {
  constexpr std::string_view kWellFormed[] = {"a", " ", "<p>", "Ж", "ё", "Ъ", "я", "—", "😀"};
  constexpr std::string_view kBroken[] = {
      "\xD0",         "\xC0\xAF",         "\xC1\xBF", "\x80", "\xBF",     "\xE2\x82",
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F", "\xFF", "\xDF\xC0", "\xE0\x80\x80",
  };
  // A fixed seed, so every run builds the same 20000 pages and a failure repeats.
  std::mt19937 random(1251);
  for (int round = 0; round < 20000; ++round) {
    std::string page;
    // From 0 to 23 pieces, each one broken with odds of one in eight.
    const unsigned count = random() % 24;
    for (unsigned k = 0; k < count; ++k) {
      // Mostly text that is fine, so that a broken piece lands anywhere in a word.
      page += random() % 8 == 0 ? kBroken[random() % std::size(kBroken)]
                                : kWellFormed[random() % std::size(kWellFormed)];
    }
    std::string storage;
    const std::string_view text = SitePageUtf8(page, storage);
    // Two pieces side by side can form a valid sequence, so the expected answer comes from
    // IsWellFormedUtf8 on the whole page, not from whether a broken piece was used; pointer
    // equality means no copy was made.
    ASSERT_EQ(text.data() == page.data(), IsWellFormedUtf8(page)) << ::testing::PrintToString(page);
  }
}

// Each reference is decoded once in a single pass, so "&amp;#64;" yields "&#64;", not "@". A
// number may lack its ";", a name may not, unknown names stay as written, and invalid code points
// turn into U+FFFD instead of vanishing.
TEST(DecodeCharacterReferencesTest, DecodesInOnePass) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"decimal, hex, named", "a&#64;b&#x2E;c&commat;d&period;e", "a@b.c@d.e"},
      {"upper-case X and leading zeros", "&#X40;&#00064;", "@@"},
      {"no semicolon after a number", "&#64firma", "@firma"},
      {"Cyrillic", "&#1082;&#x043E;", "ко"},
      {"decoded once", "&amp;#64; &amp;lt;", "&#64; &lt;"},
      {"null, surrogate and too large become U+FFFD", "&#0;&#xD800;&#99999999999999;",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"no digits", "&#; &#x; &#a", "&#; &#x; &#a"},
      {"unknown names kept", "&copy; &laquo; &commat", "&copy; &laquo; &commat"},
      {"trailing ampersand", "a&", "a&"},
      {"no-break space", "a&nbsp;b",
       "a\xC2\xA0"
       "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCharacterReferences(c.text), c.expected) << c.name;
  }
}

// UTF-8 and Windows-1251 escapes of the same path give the same UTF-8 text; "+" stays a plus,
// "%2B" becomes one, and a "%" without two hex digits after it is kept.
TEST(PercentDecodeUtf8Test, ReadsUtf8OrWindows1251Escapes) {
  EXPECT_EQ(PercentDecodeUtf8("/%D0%BA%D0%BE%D0%BD%D1%82%D0%B0%D0%BA%D1%82%D1%8B"), "/контакты");
  EXPECT_EQ(PercentDecodeUtf8("/%EA%EE%ED%F2%E0%EA%F2%FB"), "/контакты");
  EXPECT_EQ(PercentDecodeUtf8("a+b%2Bc%4%zz%"), "a+b+c%4%zz%");
  EXPECT_THAT(PercentDecodeUtf8(""), IsEmpty());
}

}  // namespace
}  // namespace mirava::analysis
