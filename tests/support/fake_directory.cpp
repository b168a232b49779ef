/*
 * Builds a business directory from a seed and serves it through a FakeSite, so crawler tests get
 * the same cities, categories, organizations and paginated listings on every run and platform. The
 * constructor builds cities, categories and organizations in that order, then the listings, the
 * metro or district hubs and a path-to-page map. Respond and ExpectCrawl both look pages up in
 * that map. Respond decides each answer under one mutex, which also guards the request counters
 * and the served log, and renders the body afterwards; the answers include refusals, rate limits,
 * compression, a redesign and a robot check. ExpectCrawl walks the same pages breadth-first to
 * give the requests, rows and logs a crawl should produce, Attach hands Respond to a site, and
 * BackToNormal turns the redesign and robot-check switches off.
 */
#include "tests/support/fake_directory.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "analysis/organization_row.h"
#include "analysis/page_analysis.h"
#include "tests/support/organization_sites.h"

namespace mirava::testing {

namespace {

// splitmix64: the same directory on every platform and standard library.
class Random {
 public:
  // The seed is scrambled once before the first step; a given seed always yields the same
  // sequence, whatever the standard library.
  explicit Random(std::uint64_t seed)
      : state_(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {}
  // Each call adds a fixed step to the state and mixes the result, so the n-th value depends only
  // on the seed and n.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A plain modulo, slightly biased when n does not divide 2^64; an n of 0 gives 0 instead of a
  // division by zero.
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
  // Both ends are included: Between(1, 977) gives 1 to 977, since the span passed to Below is high
  // - low + 1.
  int Between(int low, int high) {
    return low + static_cast<int>(Below(static_cast<std::size_t>(high - low + 1)));
  }
  // True for rolls 0 to percent - 1: Chance(15) is true for 15 of the 100 values.
  bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }
  template <typename T>
  void Shuffle(std::vector<T>& items) {
    // Works from the back, swapping slot i - 1 with a slot below i, so the result depends only on
    // the generator state and the input order.
    for (std::size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1], items[Below(i)]);
    }
  }

 private:
  std::uint64_t state_;
};

// The first category gets a larger share of members, a listing of over a thousand cards and a hub
// in each city.
constexpr std::size_t kBigCategory = 0;
// Only cards on listing pages up to kMaxListingPage count as reachable; later slots exist but mark
// no organization as listed.
constexpr int kReachableCards = analysis::kMaxListingPage * analysis::kCompaniesPerPage;

struct CityFacts {
  DirectoryCity City;
  std::string Region;     // the car-plate region code, for handles
  std::string PhoneCode;  // area code
  // The length of the local number: the first city uses six digits, the others seven.
  int LocalDigits = 6;
  // Three digits; seven random digits after it make a ten-digit mobile number.
  std::string MobileCode;
  std::vector<std::string> Streets;
};

// Returned by value, so each call yields a fresh copy. The order matters: a small directory keeps
// the first two cities, and BuildOrganizations matches cities by position.
std::vector<CityFacts> AllCities() {
  return {
      {{"Барнаул",
        "Барнауле",
        "barnaul/",
        false,
        {{"Центральный", "tsentralnyy/"},
         {"Индустриальный", "industrialnyy/"},
         {"Ленинский", "leninskiy/"},
         {"Октябрьский", "oktyabrskiy/"},
         {"Железнодорожный", "zheleznodorozhnyy/"}}},
       "22",
       "3852",
       6,
       "913",
       {"ул. Малахова", "пр-т Ленина", "ул. Попова", "пр-т Космонавтов", "Павловский тракт",
        "ул. Северо-Западная", "ул. Антона Петрова"}},
      {{"Новосибирск",
        "Новосибирске",
        "novosibirsk/",
        true,
        {{"Площадь Ленина", "ploshchad-lenina/"},
         {"Красный проспект", "krasnyy-prospekt/"},
         {"Заельцовская", "zaeltsovskaya/"},
         {"Речной вокзал", "rechnoy-vokzal/"}}},
       "54",
       "383",
       7,
       "923",
       {"ул. Станционная", "Красный пр-т", "ул. Большевистская", "ул. Петухова", "ул. Кирова",
        "ул. Волочаевская", "ул. Богдана Хмельницкого"}},
      {{"Казань",
        "Казани",
        "kazan/",
        true,
        {{"Кремлёвская", "kremlyovskaya/"},
         {"Суконная слобода", "sukonnaya-sloboda/"},
         {"Проспект Победы", "prospekt-pobedy/"},
         {"Козья слобода", "kozya-sloboda/"}}},
       "116",
       "843",
       7,
       "917",
       {"ул. Декабристов", "пр-т Победы", "ул. Тэцевская", "ул. Восстания", "ул. Журналистов",
        "ул. Гвардейская", "ул. Сибирский тракт"}},
  };
}

struct CategoryFacts {
  DirectoryCategory Category;
  bool Structured = false;  // named by its structured-data breadcrumb
  // Words for the kind of business, used to build names.
  std::vector<std::string> Kinds;
};

// Built once. The positions here are the category indices used everywhere, with index 0 as
// kBigCategory.
const std::vector<CategoryFacts>& AllCategories() {
  static const std::vector<CategoryFacts> categories = {
      {{"Автосервисы", "autoservice/type/avtoservisy/"},
       true,
       {"Автосервис", "СТО", "Автотехцентр"}},
      {{"Чип-тюнинг", "autoservice/type/chip-tuning/"}, true, {"Чип-тюнинг", "Тюнинг-ателье"}},
      {{"Шиномонтаж", "autoservice/type/shinomontazh/"}, false, {"Шиномонтаж", "Шинный центр"}},
      {{"Автомойки", "autoservice/type/avtomoyki/"}, true, {"Автомойка", "Детейлинг-центр"}},
      {{"Кузовной ремонт", "autoservice/type/kuzovnoy-remont/"},
       false,
       {"Кузовной центр", "Малярно-кузовной цех"}},
  };
  return categories;
}

struct NameFacts {
  std::string Name;
  // A Latin handle used in site, Telegram and VK addresses.
  std::string Handle;
};

const std::vector<NameFacts>& Names() {
  static const std::vector<NameFacts> names = {
      {"Гараж", "garazh"},         {"Мотор", "motor"},           {"Драйв", "drive"},
      {"Форсаж", "forsazh"},       {"Автодоктор", "avtodoktor"}, {"Колесо", "koleso"},
      {"Пит-стоп", "pitstop"},     {"Механика", "mekhanika"},    {"Турбо", "turbo"},
      {"Глянец", "glyanets"},      {"Поршень", "porshen"},       {"Автопилот", "avtopilot"},
      {"Северный", "severny"},     {"Шина Плюс", "shinaplus"},   {"Чистый кузов", "chistykuzov"},
      {"Вектор", "vektor"},        {"Сигнал", "signal"},         {"Кардан", "kardan"},
      {"Магистраль", "magistral"}, {"Ремзона", "remzona"},       {"Карбюратор", "karbyurator"},
  };
  return names;
}

const std::vector<NameFacts>& Owners() {
  static const std::vector<NameFacts> owners = {
      {"Иванов А. С.", "ivanov"},       {"Петров В. Н.", "petrov"},
      {"Сидоренко О. И.", "sidorenko"}, {"Кузнецова Е. В.", "kuznetsova"},
      {"Фёдоров Д. А.", "fedorov"},     {"Смирнов П. Г.", "smirnov"},
  };
  return owners;
}

// Leading zeros are allowed, so the result always has count characters.
std::string Digits(Random& random, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += static_cast<char>('0' + random.Below(10));
  }
  return out;
}

// "53-17-42" or "209-17-42"
std::string LocalNumber(Random& random, int digits) {
  // The first digit is 2 to 9 and the whole number has digits digits. The last four split into two
  // pairs: seven digits leave a head of three, six digits a head of two.
  const std::string all = std::to_string(random.Between(2, 9)) + Digits(random, digits - 1);
  const std::size_t head = all.size() - 4;
  return all.substr(0, head) + "-" + all.substr(head, 2) + "-" + all.substr(head + 2);
}

// Applies std::tolower to each byte; in the default C locale only ASCII letters change, and the
// bytes of Cyrillic text pass through unchanged.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// The two thresholds are copied out of options_ so BackToNormal can clear them. Cities and
// categories must exist before organizations are built, and BuildOrganizations returns each
// organization's home category, which BuildListings needs.
FakeDirectory::FakeDirectory(const DirectoryOptions& options)
    : options_(options),
      changed_after_(options.ChangedAfter),
      robot_check_after_(options.RobotCheckAfter) {
  BuildCities();
  BuildCategories();
  BuildListings(BuildOrganizations());
  // Every organization must appear on a reachable listing page, or a full crawl could never find
  // it; a directory that misses one throws instead of handing tests an unreachable page.
  for (const DirectoryOrganization& organization : organizations_) {
    if (organization.ListedUnder.empty()) {
      throw std::logic_error("the directory lists no page of " + organization.Path);
    }
  }
}

void FakeDirectory::BuildCities() {
  std::vector<CityFacts> all = AllCities();
  // A small directory keeps the first two cities and three subdivisions of each.
  const std::size_t count = options_.Size == DirectorySize::Small ? 2 : all.size();
  for (std::size_t i = 0; i < count; ++i) {
    DirectoryCity city = all[i].City;
    if (options_.Size == DirectorySize::Small) {
      city.Subdivisions.resize(3);
    }
    cities_.push_back(std::move(city));
  }
}

void FakeDirectory::BuildCategories() {
  for (const CategoryFacts& facts : AllCategories()) {
    categories_.push_back(facts.Category);
  }
}

std::vector<std::size_t> FakeDirectory::BuildOrganizations() {
  // The draws below run in a fixed order, so adding, removing or reordering any draw changes every
  // organization after it for the same seed.
  Random random(options_.Seed);
  const std::vector<CityFacts> cities = AllCities();
  const std::vector<CategoryFacts>& categories = AllCategories();
  std::vector<std::size_t> homes;
  // A small directory has 9 organizations per city, a full one 110.
  const int per_city = options_.Size == DirectorySize::Small ? 9 : 110;
  // Ids start somewhere from 4100000 to 4599999 and grow by 1 to 977 each, so they are unique and
  // ascend in build order.
  int next_id = 4100000 + static_cast<int>(random.Below(500000));
  // Counts each display name across all cities, so a repeat in another city also becomes a branch.
  std::map<std::string, int> name_uses;

  for (std::size_t c = 0; c < cities_.size(); ++c) {
    // cities_ is a prefix of AllCities(), so the same index c finds this city's phone codes and
    // streets.
    const CityFacts& city = cities[c];
    for (int n = 0; n < per_city; ++n) {
      DirectoryOrganization organization;
      organization.City = c;
      next_id += random.Between(1, 977);
      organization.Data.Id = std::to_string(next_id);
      organization.Path = "/org/" + organization.Data.Id + "/";
      OrganizationPageData& data = organization.Data;

      // The home category decides the kind of business; the listings are built from it later.
      const std::size_t home = random.Below(categories.size());
      const std::string& kind = random.Pick(categories[home].Kinds);
      const NameFacts& name = random.Pick(Names());
      std::string handle = name.Handle;
      // Cases 4 and 5 both fall to the default, so "kind name" is twice as likely as each of the
      // other forms.
      switch (random.Below(6)) {
        case 0:
          data.Name = kind + " «" + name.Name + "»";
          break;
        case 1:
          data.Name = "ООО \"" + name.Name + "\"";  // quotes come back as apostrophes
          break;
        case 2: {
          const NameFacts& owner = random.Pick(Owners());
          data.Name = "ИП " + owner.Name;
          handle = "ip-" + owner.Handle;
          break;
        }
        case 3:
          data.Name = name.Name + " & Ко";
          break;
        default:
          data.Name = kind + " " + name.Name;
      }
      // The second use of a name gets ", филиал 2" and its handle gets "-2" after the region code,
      // which keeps names and handles distinct.
      const int uses = ++name_uses[data.Name];
      handle += city.Region;
      if (uses > 1) {
        data.Name += ", филиал " + std::to_string(uses);
        handle += "-" + std::to_string(uses);
      }

      data.Locality = city.City.Name;
      const std::string& street = random.Pick(city.Streets);
      // The city, then the street with a house number from 1 to 240, which gets a letter suffix in
      // 15 percent of cases.
      data.AddressParts = {city.City.Name, street + ", " + std::to_string(random.Between(1, 240)) +
                                               (random.Chance(15) ? "а" : "")};
      // One in five gets a box, one in five a floor, and three in five nothing more.
      switch (random.Below(5)) {
        case 0:
          data.AddressParts.push_back("бокс " + std::to_string(random.Between(1, 40)));
          break;
        case 1:
          data.AddressParts.push_back(std::to_string(random.Between(1, 3)) + " этаж");
          break;
        default:
          break;
      }

      if (random.Chance(90)) {
        data.Phones.push_back("+7 (" + city.PhoneCode + ") " +
                              LocalNumber(random, city.LocalDigits));
      }
      // A mobile number is drawn for every organization, and both the phone and WhatsApp reuse it:
      // "913" plus "1234567" is shown as "+7 (913) 123-45-67" and stored for WhatsApp as
      // "79131234567".
      const std::string mobile = city.MobileCode + Digits(random, 7);
      if (random.Chance(50)) {
        data.Phones.push_back("+7 (" + city.MobileCode + ") " + mobile.substr(3, 3) + "-" +
                              mobile.substr(6, 2) + "-" + mobile.substr(8, 2));
      }
      if (random.Chance(60)) {
        data.WhatsApp = "7" + mobile;
      }
      if (random.Chance(40)) {
        data.Telegram = handle;
      }
      if (random.Chance(20)) {
        data.Max = "id" + Digits(random, 9);
      }
      // About two thirds get a site. 30 percent of those also get a query or a path: half get a
      // utm parameter, the other half a services page carrying the id.
      if (random.Chance(65)) {
        data.WebSite = "https://" + handle + ".ru/";
        if (random.Chance(30)) {
          data.WebSite +=
              random.Chance(50) ? "?utm_source=mirava" : "uslugi/?from=mirava&id=" + data.Id;
        }
        data.WebSiteViaRedirect = random.Chance(80);
        // With own sites enabled, the address goes through OwnSiteAddress with that port, after
        // any query or path has been added.
        if (options_.OwnSitesPort != 0) {
          data.WebSite = OwnSiteAddress(data.WebSite, options_.OwnSitesPort);
        }
      }
      if (random.Chance(55)) {
        data.Vk = "https://vk.com/" + handle;
      }
      if (random.Chance(30)) {
        data.Tg = "https://t.me/" + handle + "_news";
      }
      data.SocialViaRedirect = random.Chance(90);

      // homes keeps the same order as organizations_, one entry per organization.
      homes.push_back(home);
      organizations_.push_back(std::move(organization));
    }
  }
  return homes;
}

// A structured category is named by what ExpectedCategoryName reads from the first page of an
// empty listing in that city; other categories keep their plain name.
std::string FakeDirectory::CategoryName(std::size_t city, std::size_t category) const {
  if (AllCategories()[category].Structured) {
    // An empty listing has a Count of 0, so no card links are built.
    Listing empty;
    empty.City = city;
    empty.Category = category;
    return ExpectedCategoryName(ListingData("", empty, 1));
  }
  return categories_[category].Name;
}

// page_number starts at 1. Page p covers slots from (p-1) × kCompaniesPerPage up to the smaller of
// Count and p × kCompaniesPerPage.
ListingPageData FakeDirectory::ListingData(std::string_view origin, const Listing& listing,
                                           int page_number) const {
  const DirectoryCity& city = cities_[listing.City];
  const DirectoryCategory& category = categories_[listing.Category];
  ListingPageData data;
  data.Heading = listing.Heading;
  // Later pages carry ", страница N" in the heading.
  if (page_number > 1) {
    data.Heading += ", страница " + std::to_string(page_number);
  }
  data.CountText = std::to_string(listing.Count);
  data.PageNumber = page_number;
  data.Breadcrumb = category.Name;
  if (AllCategories()[listing.Category].Structured) {
    data.HasStructuredData = true;
    // The city, a fixed parent and the category form the structured breadcrumb.
    data.StructuredNames = {city.Name, "Автосервис", category.Name};
  }
  const int first = (page_number - 1) * analysis::kCompaniesPerPage;
  const int end = std::min(listing.Count, first + analysis::kCompaniesPerPage);
  for (int slot = first; slot < end; ++slot) {
    std::string link = std::string(origin) + organizations_[listing.Cards[slot]].Path;
    // About 15 percent of card links carry a catalog query, which a crawler must strip to fetch
    // the page only once.
    if (listing.CardQuery[slot]) {
      link += "?from=catalog&page=" + std::to_string(page_number);
    }
    data.CardLinks.push_back(std::move(link));
  }
  return data;
}

// The listing's index is taken before it is pushed, so its pages point at it. The page count is
// the card count divided by kCompaniesPerPage and rounded up, never below one, so a count of 0
// still gets its root page.
void FakeDirectory::AddListing(Listing listing) {
  const std::size_t index = listings_.size();
  const int pages =
      std::max(1, (listing.Count + analysis::kCompaniesPerPage - 1) / analysis::kCompaniesPerPage);
  // The root is page 1; each page k from 2 on lives at root + "page-k/".
  pages_[listing.Root] = Page{Page::Kind::Listing, index, 1, {}};
  for (int k = 2; k <= pages; ++k) {
    pages_[listing.Root + "page-" + std::to_string(k) + "/"] =
        Page{Page::Kind::Listing, index, k, {}};
  }
  const std::string name = CategoryName(listing.City, listing.Category);
  // Only slots a crawl can reach mark their organization as listed under this category's name.
  for (int slot = 0; slot < std::min(listing.Count, kReachableCards); ++slot) {
    organizations_[listing.Cards[slot]].ListedUnder.insert(name);
  }
  listings_.push_back(std::move(listing));
}

void FakeDirectory::BuildListings(const std::vector<std::size_t>& homes) {
  // This seed is separate from the organizations' seed, so the listing draws do not shift the
  // organization draws.
  Random random(options_.Seed ^ 0xD1EC7041ULL);
  const bool small = options_.Size == DirectorySize::Small;

  // Members of each city's categories: the home category, plus a share of the others.
  std::vector<std::vector<std::vector<std::size_t>>> members(
      cities_.size(), std::vector<std::vector<std::size_t>>(categories_.size()));
  for (std::size_t i = 0; i < organizations_.size(); ++i) {
    const DirectoryOrganization& organization = organizations_[i];
    const std::size_t home = homes[i];
    for (std::size_t k = 0; k < categories_.size(); ++k) {
      // Each organization is a member of its home category, of the big category with a 45 percent
      // chance, and of each other category with a 12 percent chance.
      const int share = k == kBigCategory ? 45 : 12;
      if (k == home || random.Chance(share)) {
        members[organization.City][k].push_back(i);
      }
    }
  }

  for (std::size_t c = 0; c < cities_.size(); ++c) {
    const DirectoryCity& city = cities_[c];
    for (std::size_t k = 0; k < categories_.size(); ++k) {
      const DirectoryCategory& category = categories_[k];
      // A copy, so reshuffling for this listing leaves members untouched.
      std::vector<std::size_t> shown = members[c][k];
      random.Shuffle(shown);
      // Slots wrap around shown, so a count above the number of members repeats organizations;
      // each slot also draws whether its link carries a query.
      const auto cards_of = [&](int count) {
        Listing listing;
        listing.City = c;
        listing.Category = k;
        listing.Count = count;
        for (int slot = 0; slot < count; ++slot) {
          listing.Cards.push_back(shown[static_cast<std::size_t>(slot) % shown.size()]);
          listing.CardQuery.push_back(random.Chance(15));
        }
        return listing;
      };
      const std::string root = "/" + city.Slug + category.Path;

      // Other categories list each member once on one listing; with no members the count is 0, so
      // the modulo inside cards_of is never reached.
      if (k != kBigCategory) {
        Listing listing = cards_of(static_cast<int>(shown.size()));
        listing.Root = root;
        listing.Heading = category.Name + " в " + city.Locative;
        AddListing(std::move(listing));
        continue;
      }

      // The big category: more companies than one listing shows, walked by subdivision.
      if (shown.empty()) {
        const auto first =
            std::find_if(organizations_.begin(), organizations_.end(),
                         [&](const auto& organization) { return organization.City == c; });
        shown.push_back(static_cast<std::size_t>(first - organizations_.begin()));
      }
      // 1001 to 1300 cards, so the same organizations repeat across many pages.
      Listing listing = cards_of(random.Between(1001, 1300));
      listing.Root = root;
      listing.Heading = category.Name + " в " + city.Locative;
      AddListing(std::move(listing));

      Hub hub;
      // Metro cities get a hub of stations, the others a hub of districts; either links one
      // listing per subdivision.
      hub.Kind = city.HasMetro ? HubKind::Metro : HubKind::District;
      hub.Heading = category.Name + " в " + city.Locative;
      const std::string hub_root = root + (city.HasMetro ? "metro/" : "rayon/");
      for (const DirectorySubdivision& subdivision : city.Subdivisions) {
        // Reshuffled for each subdivision, so each part shows a different selection.
        random.Shuffle(shown);
        Listing part = cards_of(small ? random.Between(2, 40) : random.Between(3, 75));
        part.Root = hub_root + subdivision.Slug;
        part.Heading = city.HasMetro ? category.Name + " у метро " + subdivision.Name
                                     : category.Name + " — " + subdivision.Name + " район";
        hub.Links.push_back(part.Root);
        AddListing(std::move(part));
      }
      if (city.HasMetro) {
        // A transfer station is listed under both of its lines.
        hub.Links.push_back(hub.Links.front());
      } else {
        // Without metro the site sends the metro address on to the districts.
        pages_[root + "metro/"] = Page{Page::Kind::Redirect, 0, 1, hub_root};
      }
      // The hub's index is taken before the push, as for listings.
      pages_[hub_root] = Page{Page::Kind::Hub, hubs_.size(), 1, {}};
      hubs_.push_back(std::move(hub));
    }
  }

  // Organization pages are keyed by path after all listings are built; Index is the organization's
  // position in organizations_.
  for (std::size_t i = 0; i < organizations_.size(); ++i) {
    pages_[organizations_[i].Path] = Page{Page::Kind::Organization, i, 1, {}};
  }
}

// Slugs end with '/', so a job address reads origin/city/category-path/.
std::string FakeDirectory::CityValue(std::string_view origin, std::size_t city) const {
  return std::string(origin) + "/" + cities_[city].Slug;
}

std::string FakeDirectory::JobAddress(std::string_view origin, std::size_t city,
                                      std::size_t category) const {
  return CityValue(origin, city) + categories_[category].Path;
}

// Exact match only; callers cut any query off first.
std::optional<FakeDirectory::Page> FakeDirectory::Find(std::string_view path) const {
  const auto found = pages_.find(path);
  if (found == pages_.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Hashes the full path, query included, then mixes in the seed and a salt with one generator step.
// The same path always rolls the same whatever order requests arrive in, and salts 1 and 2 keep
// the failure and compression rolls apart.
std::uint64_t FakeDirectory::PathHash(std::string_view path, std::uint64_t salt) const {
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (const char c : path) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  Random mix(hash ^ (static_cast<std::uint64_t>(options_.Seed) << 32) ^ salt);
  return mix.Next();
}

std::string FakeDirectory::Render(std::string_view origin, const Page& page,
                                  bool redesigned) const {
  switch (page.Type) {
    case Page::Kind::Organization: {
      const OrganizationPageData& data = organizations_[page.Index].Data;
      // The page layout is seeded by the organization's numeric id, so one organization always
      // renders alike.
      const PageShape shape{options_.PageBytes, static_cast<std::uint32_t>(std::stoul(data.Id))};
      return redesigned ? RedesignedOrganizationPage(data, shape) : OrganizationPage(data, shape);
    }
    case Page::Kind::Hub: {
      const Hub& hub = hubs_[page.Index];
      HubPageData data;
      data.Kind = hub.Kind;
      data.Category = hub.Heading;
      for (const std::string& link : hub.Links) {
        data.Links.push_back(std::string(origin) + link);
      }
      return HubPage(data, PageShape{options_.PageBytes, static_cast<std::uint32_t>(page.Index)});
    }
    case Page::Kind::Listing: {
      const Listing& listing = listings_[page.Index];
      // Listing pages are twice as large and are seeded by listing index and page number, so each
      // page of each listing differs.
      return ListingPage(ListingData(origin, listing, page.PageNumber),
                         PageShape{options_.PageBytes * 2,
                                   static_cast<std::uint32_t>(page.Index * 64 + page.PageNumber)});
    }
    // A redirect has no body; Respond builds it from the target instead.
    case Page::Kind::Redirect:
      break;
  }
  return std::string();
}

FakeResponse FakeDirectory::Respond(std::string_view origin, const RecordedRequest& request) {
  if (options_.OwnSitesPort != 0) {
    // Own-site requests are tried before any directory path.
    if (std::optional<FakeResponse> own = OwnSiteResponse(request, options_.OwnSiteDelay)) {
      return *own;  // not the directory's: nothing of it is counted
    }
  }
  const std::string& path = request.Path;
  // The lookup ignores the query, while the attempt count and both rolls use the full path, so a
  // card link with a query fails or compresses independently of the plain link.
  const std::optional<Page> page = Find(std::string_view(path).substr(0, path.find('?')));
  const int failure_roll = static_cast<int>(PathHash(path, 1) % 100);
  const std::string accepted = Lower(request.Header("Accept-Encoding").value_or(""));
  const std::uint64_t compress_roll = PathHash(path, 2);
  // Only 200 responses may be compressed, and only when the roll modulo 100 is below
  // CompressedPercent. Rolls divisible by 5 prefer deflate if the client accepts it; otherwise
  // gzip is used if accepted. With CompressedPercent 50, roll 40 gives deflate, roll 41 gives gzip
  // and roll 77 gives neither.
  const auto encoding_for = [&](int status) {
    if (status == 200 && static_cast<int>(compress_roll % 100) < options_.CompressedPercent) {
      if (compress_roll % 5 == 0 && Contains(accepted, "deflate")) {
        return FakeResponse::Encoding::Deflate;
      }
      if (Contains(accepted, "gzip")) {
        return FakeResponse::Encoding::Gzip;
      }
    }
    return FakeResponse::Encoding::Identity;
  };

  // What to answer is decided and recorded under one lock, so that the counts behind the change
  // options follow the order in which responses are served; the body is rendered outside it.
  enum class Answer { Missing, Refused, RateLimited, Redirect, Page, Redesigned, RobotCheck };
  Answer answer = Answer::Page;
  int status = 200;
  FakeResponse::Encoding encoding = FakeResponse::Encoding::Identity;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The attempt count is kept per full path, and failures fall only on a first attempt, so a
    // retry gets through.
    const int attempt = ++requests_per_path_[path];
    // Once ok_responses_ reaches the threshold, every request gets the robot check, missing pages
    // included.
    if (robot_check_after_ && ok_responses_ >= *robot_check_after_) {
      answer = Answer::RobotCheck;
    } else if (!page) {
      answer = Answer::Missing;
      status = 404;
    } else if (attempt == 1 && failure_roll < options_.RefusedPercent) {
      answer = Answer::Refused;
      status = 403;
    } else if (attempt == 1 &&
               failure_roll < options_.RefusedPercent + options_.RateLimitedPercent) {
      answer = Answer::RateLimited;
      status = 429;
    } else if (page->Type == Page::Kind::Redirect) {
      answer = Answer::Redirect;
      status = 301;
    } else if (page->Type == Page::Kind::Organization) {
      // The count includes redesigned pages, so with a threshold of 3 the fourth organization page
      // served and every later one come back redesigned.
      if (changed_after_ && organization_pages_ >= *changed_after_) {
        answer = Answer::Redesigned;
      }
      ++organization_pages_;
    }
    // Robot-check and redesigned pages are 200 responses too, so they count toward ok_responses_.
    if (status == 200) {
      ++ok_responses_;
    }
    encoding = encoding_for(status);
    // The log is appended under the same lock, so it keeps the order in which answers were
    // decided.
    served_.push_back(ServedResponse{path, status, encoding,
                                     answer == Answer::Redesigned || answer == Answer::RobotCheck});
  }

  FakeResponse response;
  switch (answer) {
    case Answer::Missing:
      response = FakeResponse::Error(404);
      response.Body = "<html><body><h1>Страница не найдена</h1></body></html>";
      break;
    case Answer::Refused:
      response = FakeResponse::Error(403);
      response.Body = "<html><body><h1>Доступ ограничен</h1></body></html>";
      break;
    case Answer::RateLimited:
      response = FakeResponse::Error(429);
      response.Headers.emplace_back("Retry-After", "1");
      response.Body = "<html><body><h1>Слишком много запросов</h1></body></html>";
      break;
    case Answer::Redirect:
      response = FakeResponse::Redirect(std::string(origin) + page->Target, 301);
      break;
    case Answer::Page:
    case Answer::Redesigned:
      // Rendering happens outside the lock and reads only data fixed at construction.
      response = FakeResponse::Page(Render(origin, *page, answer == Answer::Redesigned));
      break;
    case Answer::RobotCheck:
      response = FakeResponse::Page(RobotCheckPage());
      break;
  }
  // The encoding chosen under the lock is attached whatever the answer; only a 200 response can
  // get one other than identity.
  response.ContentEncoding = encoding;
  return response;
}

// The site starts first, so its actual port is known before the directory builds organization
// addresses, which already use it.
DirectoryWithOwnSites::DirectoryWithOwnSites(DirectoryOptions options, int port)
    : site_(std::make_unique<FakeSite>(port)) {
  options.OwnSitesPort = site_->Port();
  directory_ = std::make_unique<FakeDirectory>(options);
  // The handler is wired only once the directory is fully built.
  directory_->Attach(*site_);
}

// The site goes first, while the directory its handler points at still exists.
DirectoryWithOwnSites::~DirectoryWithOwnSites() {
  site_.reset();
}

// The counters stay as they are; only the two switches are cleared, under the lock, so a request
// in progress sees either the old state or the new one.
void FakeDirectory::BackToNormal() {
  std::lock_guard<std::mutex> guard(mutex_);
  changed_after_.reset();
  robot_check_after_.reset();
}

void FakeDirectory::Attach(FakeSite& site) {
  // The handler captures this and the site's origin, so the directory must outlive every request
  // the site serves; it never returns an empty optional.
  site.SetHandler([this, origin = site.Origin()](const RecordedRequest& request) {
    return std::optional<FakeResponse>(Respond(origin, request));
  });
}

std::vector<ServedResponse> FakeDirectory::Served() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // A copy taken under the lock, so later requests do not change it.
  return served_;
}

// Walks the pages breadth-first from the job addresses, as a crawler would with no failures. It
// records every requested path, one row per organization page, and the count log of each listing's
// first page.
ExpectedCrawl FakeDirectory::ExpectCrawl(std::string_view origin,
                                         const std::vector<std::string>& job_addresses) const {
  ExpectedCrawl crawl;
  std::deque<std::string> queue(job_addresses.begin(), job_addresses.end());
  // Visited addresses are compared in ASCII lower case, so two spellings of one address count
  // once; job addresses are marked first, so no link queues them again.
  std::set<std::string> visited;
  for (const std::string& job : job_addresses) {
    visited.insert(Lower(job));
  }
  std::unordered_map<std::string, std::string> category_by_url;
  const auto enqueue = [&](const std::string& url) {
    if (!visited.insert(Lower(url)).second) {
      return false;
    }
    queue.push_back(url);
    return true;
  };

  while (!queue.empty()) {
    const std::string address = queue.front();
    queue.pop_front();
    // Every queued address must lie under origin.
    if (address.compare(0, origin.size(), origin) != 0) {
      throw std::logic_error("the crawl leaves the directory: " + address);
    }
    std::string path = address.substr(origin.size());
    crawl.Requests.push_back(path);
    std::optional<Page> page = Find(path);
    // One redirect is followed, and both the path and its target are recorded as requests.
    if (page && page->Type == Page::Kind::Redirect) {
      crawl.Requests.push_back(page->Target);
      page = Find(page->Target);
    }
    if (!page) {
      throw std::logic_error("the directory links to a missing page: " + path);
    }

    switch (page->Type) {
      case Page::Kind::Organization: {
        // The category is that of the listing which first queued this card; an organization given
        // directly as a job gets none.
        const auto category = category_by_url.find(Lower(address));
        crawl.Rows.push_back(analysis::FormatRow(
            ExpectedRow(organizations_[page->Index].Data, address,
                        category == category_by_url.end() ? std::string() : category->second)));
        break;
      }
      case Page::Kind::Hub:
        for (const std::string& link : hubs_[page->Index].Links) {
          enqueue(std::string(origin) + link);
        }
        break;
      case Page::Kind::Listing: {
        const Listing& listing = listings_[page->Index];
        const bool later_page = Contains(address, "/page-");
        // A first page of a listing above kMetroSplitThreshold that is not already under metro/ or
        // rayon/ also queues its metro/ address; for a city without metro, that address redirects
        // to the district hub.
        if (listing.Count > analysis::kMetroSplitThreshold && !later_page &&
            !Contains(address, "/metro/") && !Contains(address, "/rayon/")) {
          enqueue(address + "metro/");
        }
        if (!later_page) {
          // Later pages are queued from the last down to page 2, and only up to kMaxListingPage:
          // were kCompaniesPerPage 20, a count of 45 gives k = 2, queueing page-3/ and then
          // page-2/.
          for (int k = (listing.Count - 1) / analysis::kCompaniesPerPage; k >= 1; --k) {
            if (k + 1 <= analysis::kMaxListingPage) {
              enqueue(address + "page-" + std::to_string(k + 1) + "/");
            }
          }
        }
        const std::string name = CategoryName(listing.City, listing.Category);
        for (std::string link : ListingData(origin, listing, page->PageNumber).CardLinks) {
          // The query is cut before deduplication, so a card reached both with and without a query
          // is fetched once.
          link = link.substr(0, link.find('?'));
          if (enqueue(link)) {
            category_by_url.emplace(Lower(link), name);
          }
        }
        if (!later_page) {
          // The log line is written once per listing, from its first page.
          crawl.CategoryLogs.push_back("В категории " + name +
                                       " компаний: " + std::to_string(listing.Count));
        }
        break;
      }
      case Page::Kind::Redirect:
        // A redirect whose target is itself a redirect.
        throw std::logic_error("a redirect to a redirect: " + path);
    }
  }
  return crawl;
}

}  // namespace mirava::testing
