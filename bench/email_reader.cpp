// The readers of an organization's own site. Throughput on generated pages shaped like small
// Russian business sites (head with styles and scripts, a menu, text, cards, a footer with the
// addresses; one page in Windows-1251), which should stay at 500 MB/s or more; and time per byte
// on adversarial pages at 256 KiB and 2 MiB, which should not grow with the size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/contact_links.h"
#include "analysis/email_addresses.h"
#include "analysis/robots_txt.h"
#include "analysis/text_encoding.h"

namespace {

using namespace mirava::analysis;

// The two adversarial sizes, eight times apart, so a reader that grows faster than linearly shows
// a rising time per byte.
constexpr std::int64_t kSmall = 256 * 1024;
constexpr std::int64_t kLarge = 2 * 1024 * 1024;

// Includes a number with a space, a dash and an abbreviation with a period, so the generated text
// is not only letters.
constexpr std::string_view kWords[] = {
    "компания",    "поставляет", "строительные", "материалы", "для",    "частных",
    "клиентов",    "и",          "организаций",  "по",        "Москве", "области",
    "доставка",    "в",          "день",         "заказа",    "скидки", "оптовым",
    "покупателям", "гарантия",   "качества",     "работаем",  "с",      "2005",
    "года",        "более",      "10 000",       "довольных", "наши",   "специалисты",
    "помогут",     "подобрать",  "товар",        "цена",      "руб.",   "—",
};

// Builds pages from a seeded mt19937, so one build produces the same corpus on every run.
class SitePageGenerator {
 public:
  explicit SitePageGenerator(unsigned seed) : random_(seed) {}

  // `size` is a target: blocks are added until fewer than 1500 bytes remain before it, and the
  // footer goes after them. `number` varies the stylesheet address so pages differ in their heads.
  std::string Page(std::size_t size, int number) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>ООО «СтройМир» — строительные материалы</title>\n"
        "<link rel=\"stylesheet\" href=\"/assets/css/main.min.css?v=" +
        std::to_string(number) + "\">\n<style>\n";
    // Forty rules, which the cards below reuse through card % 40.
    for (int i = 0; i < 40; ++i) {
      page += ".card-" + std::to_string(i) +
              "{display:flex;margin:0 auto;padding:12px 16px;color:#333;background:url(/img/bg@2x"
              ".png) no-repeat}\n";
    }
    page += "@media (max-width:768px){.menu{display:none}.card{width:100%}}\n</style>\n";
    page += Script();
    page += "</head><body>\n<header class=\"header\"><nav class=\"menu\">\n";
    for (const char* item :
         {"<a href=\"/\">Главная</a>", "<a href=\"/catalog/\">Каталог</a>",
          "<a href=\"/dostavka/\">Доставка и оплата</a>", "<a href=\"/o-kompanii/\">О компании</a>",
          "<a href=\"/kontakty/\">Контакты</a>"}) {
      page += "  <li class=\"menu__item\">";
      page += item;
      page += "</li>\n";
    }
    page +=
        "</nav><a class=\"phone\" href=\"tel:+74951234567\">+7 (495) 123-45-67</a></header>\n"
        "<main class=\"content\">\n";
    int card = 0;
    // For size 8000 the loop stops once the page reaches 6500 bytes; the last block may take it
    // somewhat past that.
    while (page.size() + 1500 < size) {
      // Each of the four blocks is equally likely; only the card block advances `card`.
      switch (Below(4)) {
        case 0:
          page += "<p class=\"text\">" + Sentence(40) + "</p>\n";
          break;
        case 1:
          page += "<div class=\"card card-" + std::to_string(card % 40) + "\" data-id=\"" +
                  std::to_string(card) + "\"><a href=\"/catalog/item-" + std::to_string(card) +
                  "/\"><img src=\"/upload/iblock/" + std::to_string(card) +
                  "/photo.jpg\" srcset=\"/upload/iblock/" + std::to_string(card) +
                  "/photo@2x.jpg 2x\" alt=\"" + Sentence(3) + "\"></a><div class=\"card__title\">" +
                  Sentence(5) + "</div><div class=\"card__price\">" + std::to_string(100 + card) +
                  "&nbsp;руб.</div></div>\n";
          ++card;
          break;
        case 2:
          page += "<table class=\"specs\"><tr><td>Артикул</td><td>" + std::to_string(card * 7) +
                  "</td></tr><tr><td>Вес</td><td>" + std::to_string(card % 50) +
                  " кг</td></tr></table>\n";
          break;
        default:
          page +=
              "<ul class=\"list\"><li>" + Sentence(6) + "</li><li>" + Sentence(8) + "</li></ul>\n";
      }
    }
    // The footer holds the addresses the readers are meant to find: a mailto link with a query, a
    // "[at]" spelling, a plain one and structured data.
    page +=
        "</main>\n<footer class=\"footer\"><p>Отдел продаж: <a href=\"mailto:sales@stroymir.ru"
        "?subject=Заказ\">sales@stroymir.ru</a></p>\n<p>Бухгалтерия: buh [at] stroymir.ru, "
        "пишите на info@stroymir.ru.</p><p><a href=\"/rekvizity/\">Реквизиты</a> &copy; 2024"
        "</p></footer>\n<script type=\"application/ld+json\">{\"@context\":\"https://schema.org"
        "\",\"@type\":\"Organization\",\"email\":\"info@stroymir.ru\"}</script>\n</body></html>\n";
    return page;
  }

 private:
  // Uniform over 0 to n − 1, drawn from the shared generator, so each call advances the page's
  // sequence.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // Words chosen with repetition, separated by single spaces, ending with a period.
  std::string Sentence(int words) {
    std::string text;
    for (int i = 0; i < words; ++i) {
      if (i > 0) {
        text += ' ';
      }
      text += kWords[Below(static_cast<int>(std::size(kWords)))];
    }
    return text + '.';
  }

  // Minified code as site builders and counters ship it: brackets, colons and quotes everywhere.
  std::string Script() {
    // Sixty minified functions, each naming its own card class and goal.
    std::string script = "<script>\n";
    for (int i = 0; i < 60; ++i) {
      script += "!function(e,t){\"use strict\";var n=t.querySelectorAll(\".card-" +
                std::to_string(i) +
                "\"),r={a:1,b:[2,3],c:{d:\"x\"}};for(var o=0;o<n.length;o++)n[o].addEventListener("
                "\"click\",function(t){t.preventDefault(),e.ym&&e.ym(12345678,\"reachGoal\",\"c" +
                std::to_string(i) + "\")})}(window,document);\n";
    }
    // The final configuration call holds a URL with an at sign before its host, inside script
    // text.
    script +=
        "Sentry.init({dsn:\"https://0123456789abcdef0123456789abcdef@o450123.ingest.sentry"
        ".io/5501234\",tracesSampleRate:0.1});\n</script>\n";
    return script;
  }

  std::mt19937 random_;
};

// About 600 KB in pages of 8 to 60 KB; one of them as a site in Windows-1251 sends it.
const std::vector<std::string>& SiteCorpus() {
  // Built once, on first use, as a function-local static. Page i has a target of 8000 + 2700·i
  // bytes, from 8000 to 59300.
  static const std::vector<std::string> corpus = [] {
    SitePageGenerator generator(20240611);
    std::vector<std::string> pages;
    for (int i = 0; i < 20; ++i) {
      pages.push_back(generator.Page(8000 + static_cast<std::size_t>(i) * 2700, i));
    }
    // find returns the meta charset, the first "utf-8" in the head; the page is then converted to
    // Windows-1251 bytes and takes the place of page 7.
    std::string old = generator.Page(30000, 99);
    old.replace(old.find("utf-8"), 5, "windows-1251");
    pages[7] = Utf16ToWindows1251(Utf8ToUtf16(old));
    return pages;
  }();
  return corpus;
}

// Walks the corpus on each call; the benchmarks call it only after their timed loops.
std::int64_t CorpusBytes() {
  std::int64_t bytes = 0;
  for (const std::string& page : SiteCorpus()) {
    bytes += static_cast<std::int64_t>(page.size());
  }
  return bytes;
}

// Summing the counts and handing them to DoNotOptimize keeps the reader calls from being dropped
// as unused.
void BM_FindEmailAddresses_Site(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::string& page : SiteCorpus()) {
      found += FindEmailAddresses(page).size();
    }
  }
  benchmark::DoNotOptimize(found);
  // Bytes times iterations gives the throughput to set against 500 MB/s.
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
  state.counters["corpus_KB"] = static_cast<double>(CorpusBytes()) / 1024;
}
BENCHMARK(BM_FindEmailAddresses_Site);

void BM_FindContactLinks_Site(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::string& page : SiteCorpus()) {
      found += FindContactLinks(page).size();
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
}
BENCHMARK(BM_FindContactLinks_Site);

// What the run does with a home page: both readers.
void BM_BothReaders_Site(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::string& page : SiteCorpus()) {
      found += FindEmailAddresses(page).size() + FindContactLinks(page).size();
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
}
BENCHMARK(BM_BothReaders_Site);

// `pattern` repeated to exactly `size` bytes.
std::string Repeat(std::string_view pattern, std::size_t size) {
  std::string text;
  text.reserve(size + pattern.size());
  while (text.size() < size) {
    text.append(pattern);
  }
  text.resize(size);
  return text;
}

using Reader = std::size_t (*)(std::string_view);

// Adapters that return only a count, so both readers fit the Reader signature.
std::size_t ReadEmails(std::string_view page) {
  return FindEmailAddresses(page).size();
}

std::size_t ReadLinks(std::string_view page) {
  return FindContactLinks(page).size();
}

// The page is built before the timed loop, so only reading is measured.
void Adversarial(benchmark::State& state, Reader reader, std::string page) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(reader(page));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

// The page is `pattern` repeated to exactly state.range(0) bytes.
void Shape(benchmark::State& state, Reader reader, std::string_view pattern) {
  Adversarial(state, reader, Repeat(pattern, static_cast<std::size_t>(state.range(0))));
}

// A run of letters longer than any local part, then the at sign.
void LettersThenAt(benchmark::State& state, Reader reader) {
  // range − 1 letters plus the at sign makes the page exactly range bytes.
  std::string page(static_cast<std::size_t>(state.range(0)) - 1, 'a');
  page += '@';
  Adversarial(state, reader, std::move(page));
}

// One at sign and a host that never ends.
void EndlessHost(benchmark::State& state, Reader reader) {
  // "a@" plus range − 2 bytes of labels makes the page exactly range bytes.
  Adversarial(state, reader, "a@" + Repeat("b.", static_cast<std::size_t>(state.range(0)) - 2));
}

// Both adversarial sizes for every shape, reported in microseconds.
void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
}

// Email reader shapes: bare and chained at signs, valid addresses back to back, spelled-out
// markers with nothing after them, and brackets.
BENCHMARK_CAPTURE(Shape, emails_at_signs, ReadEmails, "@")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, emails_at_chain, ReadEmails, "a@")->Apply(Sizes);
BENCHMARK_CAPTURE(LettersThenAt, emails, ReadEmails)->Apply(Sizes);
BENCHMARK_CAPTURE(EndlessHost, emails, ReadEmails)->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, emails_valid_chain, ReadEmails, "a@b.ru ")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, emails_at_markers_without_host, ReadEmails, "x [at] ")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, emails_dot_markers, ReadEmails, "a [at] b [dot] ")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, emails_sobaka, ReadEmails, "x собака ")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, emails_closing_brackets, ReadEmails, ")]}")->Apply(Sizes);
// Repeated link prefixes and character references with no end.
BENCHMARK_CAPTURE(Shape, emails_mailto_chain, ReadEmails, "mailto:")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, emails_references, ReadEmails, "a&#64;")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, emails_unclosed_links, ReadEmails, "<a href=")->Apply(Sizes);
// Cut-off multibyte sequences around an at sign and a bracket.
BENCHMARK_CAPTURE(Shape, emails_broken_utf8, ReadEmails, "Ёж\xE2\x82<@\xF0\x9F")->Apply(Sizes);
// Contact link shapes: tags, quotes and comments left open, links that all point to one page, and
// lone brackets.
BENCHMARK_CAPTURE(Shape, links_unclosed_links, ReadLinks, "<a href=")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, links_unclosed_quotes, ReadLinks, "<a title=\"x'>")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, links_empty_links, ReadLinks, "<a href=/contacts>")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, links_open_brackets, ReadLinks, "<")->Apply(Sizes);
BENCHMARK_CAPTURE(Shape, links_unclosed_comments, ReadLinks, "<a <!--")->Apply(Sizes);

// A robots.txt at its size limit, parsed; then the costliest pattern shape against a path.
void BM_RobotsParse(benchmark::State& state) {
  // Two rules repeated to 500 KiB after one user-agent line.
  const std::string robots =
      "User-agent: *\n" +
      Repeat("Disallow: /catalog/*/print?*sort=$\nAllow: /catalog/contacts\n", 500 * 1024);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RobotsRules::Parse(robots, "MiravaBot"));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(robots.size()));
}
BENCHMARK(BM_RobotsParse)->Unit(benchmark::kMillisecond);

// Work is bounded by pattern length times path length; the path grows eightfold here.
void BM_RobotsWildcards(benchmark::State& state) {
  // A path of only a's never ends in b, so this rule never matches it: the worst case for a
  // pattern with many wildcards.
  const RobotsRules rules =
      RobotsRules::Parse("User-agent: *\nDisallow: /*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b$\n", "x");
  const std::string path = "/" + std::string(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    benchmark::DoNotOptimize(rules.Allows(path));
  }
  // Counts the path's letters, not the leading slash.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Paths of 256 and 2048 letters.
BENCHMARK(BM_RobotsWildcards)->Arg(256)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
