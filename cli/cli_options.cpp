/*
 * Turns the mirava-cli command line into options and then into a run request. A single table of
 * option rows holds each option's help text, its setter and its rules against other options.
 * `ParseArguments` reads arguments left to right: it reports contradictions as soon as they
 * appear, then answers `--help`, then reports the broken exclude or needs rule with the lowest
 * precedence, and finally requires a city and category selection for the modes that need one.
 * `HelpText` lays out the same table in two languages. `MakeRunRequest` reads the list files and
 * settings.ini. `ApplyUnfinishedRun` overwrites its threads, interval, proxy and filter fields
 * from a continued run's journal, so it must run after the request is made.
 */
#include "cli/cli_options.h"

#include <stdexcept>
#include <string_view>

#include "analysis/text_encoding.h"
#include "analysis/whole_number.h"
#include "base/server_base.h"
#include "config/list_files.h"
#include "config/settings.h"
#include "config/text_file.h"
#include "engine/proxy_list.h"
#include "engine/run_continuation.h"
#include "platform/file_access.h"
#include "schedule/scheduled_run.h"

namespace mirava::cli {

namespace {

// YYYY-MM-DD with a month and day in range; whether the day exists is the calendar's to say.
std::optional<CliOptions::Date> ParseDate(const std::string& text) {
  // The layout check comes first, so the substrings below always exist. For example, "2026-12-01"
  // splits into 2026, 12 and 01, while "2026-1-01" fails here on length.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  const std::string_view whole = text;
  const std::optional<int> year = analysis::ParseWholeNumber(whole.substr(0, 4));
  const std::optional<int> month = analysis::ParseWholeNumber(whole.substr(5, 2));
  const std::optional<int> day = analysis::ParseWholeNumber(whole.substr(8, 2));
  // "2026-13-01" fails on the month. "2026-02-31" passes, since the day is only held to 1..31.
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  return CliOptions::Date{*year, *month, *day};
}

// What an option's value is called in the help; an option without one takes no value.
struct ValueName {
  // `Ru` and `En` are the value names shown in the Russian and English halves of the help.
  std::string_view Ru;
  std::string_view En;
};

using Result = std::optional<UsageError>;

// Takes a given option (and its value) into `options`; a message when the value is not one the
// option takes.
using Setter = Result (*)(CliOptions& options, const std::string& value);

// A rule between one option and others.
struct Rule {
  // `ParseArguments` checks `kContradicts` inside its reading loop. It checks `kExcludes` and
  // `kNeeds` only after the whole line is read, and only when the owning option was given.
  enum class Kind {
    // The two set one thing opposite ways: told as soon as both are read, before --help and
    // before whatever follows them.
    kContradicts,
    // None of the others may be given with this option.
    kExcludes,
    // One of the others must be given with this option.
    kNeeds,
  };
  // The type decides how `Others` is read. For `kExcludes` the rule is broken if any of them is
  // given; for `kNeeds` it is broken if none is.
  Kind Type;
  std::vector<std::string_view> Others;
  std::string_view Message;
  // When several rules are broken, the one with the lowest number is told: first whether the
  // command exports the base, then what one option needs, then what --continue takes from its
  // journal. Not used by kContradicts.
  int Precedence = 0;
};

// A rule sits on the row it constrains. A rule there is checked against `Others` only when that
// row itself was given.
struct OptionRow {
  std::string_view Name;
  std::string_view Alias = {};  // another spelling, not in the help
  std::optional<ValueName> Value = std::nullopt;
  // The help's text of the option; "\n" where a line of the help breaks.
  std::string_view HelpRu;
  std::string_view HelpEn;
  // `ParseArguments` calls this for each option read. Options without a value receive an empty
  // string.
  Setter Set = nullptr;
  std::vector<Rule> Rules = {};
};

// Every option of mirava-cli, in the order the help lists them.
const std::vector<OptionRow>& OptionTable() {
  // Function-local static, built once. Row positions double as the indexes of `GivenRows`, so rows
  // must not be reordered without keeping that in mind.
  static const std::vector<OptionRow> table = {
      {.Name = "--city",
       .Value = ValueName{"НАЗВАНИЕ", "NAME"},
       .HelpRu = "город из cities.txt; можно указать несколько раз",
       .HelpEn = "a city as named in cities.txt; may be repeated",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         // Repeats are kept, including duplicates. A name given twice still selects its list item
         // only once, because `SelectedValues` walks the list items, not the names.
         options.Cities.push_back(value);
         return std::nullopt;
       }},
      {.Name = "--category",
       .Value = ValueName{"НАЗВАНИЕ", "NAME"},
       .HelpRu = "рубрика из categories.txt; можно указать несколько раз",
       .HelpEn = "a category as named in categories.txt; may be repeated",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         options.Categories.push_back(value);
         return std::nullopt;
       }},
      {.Name = "--all-cities",
       .HelpRu = "все города из cities.txt",
       .HelpEn = "every city of cities.txt",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         // Can be combined with `--city`: `SelectedValues` starts every item as selected when this
         // is set, so the named cities add nothing, although each must still exist in the list.
         options.AllCities = true;
         return std::nullopt;
       }},
      {.Name = "--all-categories",
       .HelpRu = "все рубрики из categories.txt",
       .HelpEn = "every category of categories.txt",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         options.AllCategories = true;
         return std::nullopt;
       }},
      {.Name = "--threads",
       .Value = ValueName{"N", "N"},
       .HelpRu = "число потоков, от 1 до 1000 (по умолчанию 1)",
       .HelpEn = "download threads, 1 to 1000 (default 1)",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         // Rejects non-numbers and anything outside `kMinThreads`..`kMaxThreads`, inclusive. The
         // bad text is quoted back in the message.
         const std::optional<int> threads = analysis::ParseWholeNumber(value);
         if (!threads || *threads < kMinThreads || *threads > kMaxThreads) {
           return UsageError{"Число потоков должно быть целым от " + std::to_string(kMinThreads) +
                             " до " + std::to_string(kMaxThreads) + ", а не «" + value + "»"};
         }
         options.Threads = *threads;
         return std::nullopt;
       }},
      {.Name = "--interval",
       .Value = ValueName{"СЕКУНДЫ", "SECONDS"},
       .HelpRu = "интервал между запросами к сайту (по умолчанию 10, с --proxy 0)",
       .HelpEn = "time between requests to the site (default 10, 0 with --proxy)",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         const std::optional<int> seconds = analysis::ParseWholeNumber(value);
         // Zero is accepted, for requests with no wait between them; only negative numbers and
         // non-numbers are refused.
         if (!seconds || *seconds < 0) {
           return UsageError{"Интервал должен быть целым числом секунд не меньше 0, а не «" +
                             value + "»"};
         }
         options.IntervalSec = *seconds;
         return std::nullopt;
       }},
      {.Name = "--proxy",
       .HelpRu = "использовать прокси из файла proxy.txt",
       .HelpEn = "use the proxies listed in proxy.txt",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         // `UseProxy` is an optional, so "not given" can differ from false. A continued run keeps
         // its recorded mode unless one of these two options is given.
         options.UseProxy = true;
         return std::nullopt;
       },
       .Rules = {{.Type = Rule::Kind::kContradicts,
                  .Others = {"--no-proxy"},
                  .Message = "--proxy и --no-proxy не указываются вместе"}}},
      {.Name = "--no-proxy",
       .HelpRu = "работать напрямую (с --continue: переключить работу, начатую\n"
                 "через прокси, на прямые запросы)",
       .HelpEn = "send requests directly (with --continue: switch a run started\n"
                 "through proxies to direct requests)",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         // An explicit false, not a reset, so with `--continue` it overrides a proxy mode recorded
         // in the journal.
         options.UseProxy = false;
         return std::nullopt;
       }},
      {.Name = "--folder",
       .Value = ValueName{"ПАПКА", "DIR"},
       .HelpRu = "где лежат cities.txt, categories.txt, proxy.txt и куда пишутся\n"
                 "результаты (по умолчанию папка программы)",
       .HelpEn = "where cities.txt, categories.txt and proxy.txt are and where the\n"
                 "results go (default: the program's own folder)",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         options.Folder = value;
         return std::nullopt;
       }},
      {.Name = "--no-open",
       .HelpRu = "не открывать файл Excel по окончании (без этого параметра он\n"
                 "открывается, только если есть графический экран)",
       .HelpEn = "do not open the workbook at the end (by default it is opened only\n"
                 "when a display is present)",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         options.NoOpen = true;
         return std::nullopt;
       }},
      {.Name = "--continue",
       .HelpRu = "продолжить прерванную работу из папки (остановленную, закрытую\n"
                 "или оборванную сбоем) с того места, где она прервалась, с теми же\n"
                 "числом потоков, интервалом и прокси; заданный параметр меняет\n"
                 "только свое значение",
       .HelpEn = "continue the folder's interrupted run (stopped, closed or cut short\n"
                 "by a crash) where it left off, with its threads, interval and proxy\n"
                 "mode; an option given changes its own value only",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         options.Continue = true;
         return std::nullopt;
       },
       // The run goes on with the selection and the e-mail column it was started with; a check
       // reads a selection of its own.
       .Rules = {{.Type = Rule::Kind::kExcludes,
                  .Others = {"--check"},
                  .Message = "--check и --continue не указываются вместе: проверка читает первое "
                             "задание выбранных городов и рубрик",
                  .Precedence = 4},
                 {.Type = Rule::Kind::kExcludes,
                  .Others = {"--emails"},
                  .Message = "С --continue --emails не указывается: прерванная работа собирает "
                             "e-mail, если в ее файле результатов есть столбец E-mail",
                  .Precedence = 5},
                 {.Type = Rule::Kind::kExcludes,
                  .Others = {"--city", "--all-cities", "--category", "--all-categories"},
                  .Message = "С --continue города и рубрики не указываются: прерванная работа "
                             "продолжается с тем выбором, с которым была начата",
                  .Precedence = 6}}},
      {.Name = "--check",
       .HelpRu = "не собирать, а проверить сайт: загрузить страницу списка первого\n"
                 "задания и до 5 страниц организаций из нее (с тем же интервалом и\n"
                 "прокси, что и работа), показать, что на каждой распознано, и\n"
                 "вынести вердикт; файлы результатов не создаются",
       .HelpEn = "check the site instead of crawling it: fetch the first job's listing\n"
                 "page and up to 5 of its organization pages (paced and proxied as a\n"
                 "run), tell what was recognised on each and give a verdict; no\n"
                 "results file is written",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         options.Check = true;
         return std::nullopt;
       }},
      {.Name = "--only-new",
       .HelpRu = "только новые организации: страницы организаций, которые уже есть\n"
                 "в базе организаций папки, не загружаются и строк не получают\n"
                 "(страницы списков читаются как всегда)",
       .HelpEn = "only new organizations: organization pages the folder's base already\n"
                 "knows are not fetched and get no row (listing pages are read as\n"
                 "always)",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         // Only ever set to true here, so a continued run can turn only-new on but never off from
         // the command line.
         options.OnlyNew = true;
         return std::nullopt;
       }},
      {.Name = "--refresh-days",
       .Value = ValueName{"N", "N"},
       .HelpRu = "с --only-new: известные организации, не встречавшиеся дольше\n"
                 "N дней, загружаются снова, чтобы обновить их в базе (0 — никогда)",
       .HelpEn = "with --only-new: known organizations not seen for more than N days\n"
                 "are fetched again to update them in the base (0: never)",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         // Zero is accepted and means known organizations are never fetched again.
         const std::optional<int> days = analysis::ParseWholeNumber(value);
         if (!days || *days < 0) {
           return UsageError{"Число дней для --refresh-days должно быть целым не меньше 0, а не «" +
                             value + "»"};
         }
         options.RefreshDays = *days;
         return std::nullopt;
       },
       // A continued run keeps the choice its journal recorded.
       .Rules = {{.Type = Rule::Kind::kNeeds,
                  .Others = {"--only-new", "--continue"},
                  .Message = "--refresh-days действует только вместе с --only-new: без него "
                             "загружаются все организации",
                  .Precedence = 3}}},
      {.Name = "--emails",
       .HelpRu = "собирать e-mail с сайтов организаций: тринадцатый столбец\n"
                 "«E-mail» (до 5 адресов) с главной страницы сайта и до 4 страниц\n"
                 "контактов; сайты запрашиваются отдельно от каталога, не чаще\n"
                 "одного запроса за раз на сайт, до 8 сайтов сразу",
       .HelpEn = "collect e-mail addresses from the organizations' own sites: a\n"
                 "thirteenth column \"E-mail\" (up to 5 addresses) from the site's home\n"
                 "page and up to 4 contact pages; sites are requested apart from the\n"
                 "directory, one request at a time per site, up to 8 sites at once",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         options.Emails = true;
         return std::nullopt;
       }},
      {.Name = "--base",
       .Value = ValueName{"АДРЕС", "URL"},
       .HelpRu = "база организаций на сервере PostgreSQL, общая для нескольких\n"
                 "копий программы: postgresql://пользователь@сервер:порт/база\n"
                 "(пароль — в PGPASSWORD или файле паролей PostgreSQL); без него —\n"
                 "Base из settings.ini папки, иначе файл organizations.db папки",
       .HelpEn = "the organization base on a PostgreSQL server, shared by several\n"
                 "copies of the program: postgresql://user@host:port/database (the\n"
                 "password in PGPASSWORD or PostgreSQL's password file); without it,\n"
                 "settings.ini's Base of the folder, else its organizations.db file",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         // Only a server address is taken here. Without this option, the base comes from
         // settings.ini or the folder's file, as `ApplyRunSettings` decides.
         if (!base::IsServerAddress(value)) {
           return UsageError{
               "Адрес базы для --base пишется как "
               "postgresql://пользователь@сервер:порт/база"};
         }
         options.Base = value;
         return std::nullopt;
       },
       .Rules = {{.Type = Rule::Kind::kExcludes,
                  .Others = {"--check"},
                  .Message = "--check не пишет в базу организаций: --base с ним не указывается",
                  .Precedence = 4}}},
      {.Name = "--team",
       .Value = ValueName{"ИМЯ", "NAME"},
       .HelpRu = "общее задание с этим именем в базе на сервере: копии программы,\n"
                 "запущенные с одним именем (на одном компьютере или на разных),\n"
                 "делят выбранные города и рубрики между собой по одному заданию",
       .HelpEn = "a team selection of that name on the server base: copies of the\n"
                 "program started with one name (on one machine or many) split the\n"
                 "selected cities and categories between them, one job at a time",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         // Names made only of blanks are refused, but a name that passes is stored untrimmed.
         if (analysis::Trim(std::string_view(value)).empty()) {
           return UsageError{"Имя общего задания для --team не может быть пустым"};
         }
         options.Team = value;
         return std::nullopt;
       },
       .Rules = {{.Type = Rule::Kind::kExcludes,
                  .Others = {"--continue", "--check", "--export-base", "--schedule", "--scheduled"},
                  .Message = "С --team начинается новая работа общего задания: --continue, "
                             "--check, --export-base и расписания с ним не указываются",
                  .Precedence = 3}}},
      {.Name = "--lease-seconds",
       .Value = ValueName{"СЕКУНДЫ", "SECONDS"},
       .HelpRu = "с --team: через сколько секунд задание копии, которая перестала\n"
                 "отвечать, берет другая копия (по умолчанию 120)",
       .HelpEn = "with --team: after how many seconds another copy takes over the job\n"
                 "of a copy that stopped answering (default 120)",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         const std::optional<int> seconds = analysis::ParseWholeNumber(value);
         // Range-checked like `--threads`, against `kMinLeaseSeconds`..`kMaxLeaseSeconds`,
         // inclusive.
         if (!seconds || *seconds < kMinLeaseSeconds || *seconds > kMaxLeaseSeconds) {
           return UsageError{"Время аренды задания должно быть целым числом секунд от " +
                             std::to_string(kMinLeaseSeconds) + " до " +
                             std::to_string(kMaxLeaseSeconds) + ", а не «" + value + "»"};
         }
         options.LeaseSeconds = *seconds;
         return std::nullopt;
       },
       .Rules = {{.Type = Rule::Kind::kNeeds,
                  .Others = {"--team"},
                  .Message = "--lease-seconds указывается только с --team",
                  .Precedence = 2}}},
      {.Name = "--team-status",
       .Value = ValueName{"ИМЯ", "NAME"},
       .HelpRu = "не собирать, а показать, как идет общее задание: задания ждут, в\n"
                 "работе (у какой копии, до какого времени), готовы; страницы и\n"
                 "строки каждой копии",
       .HelpEn = "instead of a run, show how a team selection stands: jobs pending,\n"
                 "held (by which copy, until when) and done; each copy's pages and rows",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         // Any text is taken as the team name, with no check of its own. Its rule leaves only
         // `--base` and `--folder` to go with it.
         options.TeamStatus = value;
         return std::nullopt;
       },
       .Rules =
           {{.Type = Rule::Kind::kExcludes,
             .Others =
                 {"--city",         "--all-cities",    "--category",        "--all-categories",
                  "--threads",      "--interval",      "--proxy",           "--no-proxy",
                  "--no-open",      "--continue",      "--check",           "--only-new",
                  "--refresh-days", "--emails",        "--export-base",     "--since",
                  "--schedule",     "--schedule-list", "--schedule-remove", "--scheduled",
                  "--team"},
             .Message = "С --team-status указываются только --base и --folder",
             .Precedence = 0}}},
      {.Name = "--export-base",
       .Value = ValueName{"ФАЙЛ", "FILE"},
       .HelpRu = "не собирать, а выгрузить базу организаций папки в файл Excel\n"
                 "(двенадцать столбцов, дата первой и последней встречи)",
       .HelpEn = "instead of a run, write the folder's organization base into a\n"
                 "workbook (the twelve columns, first and last seen)",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         // The file name is stored as given. This option also frees the command line from needing
         // a selection.
         options.ExportBase = value;
         return std::nullopt;
       },
       .Rules = {{.Type = Rule::Kind::kExcludes,
                  .Others = {"--continue", "--check", "--city", "--all-cities", "--category",
                             "--all-categories", "--only-new", "--refresh-days", "--emails"},
                  .Message = "--export-base только выгружает базу организаций: города, рубрики и "
                             "параметры работы с ним не указываются",
                  .Precedence = 1}}},
      {.Name = "--since",
       .Value = ValueName{"ГГГГ-ММ-ДД", "YYYY-MM-DD"},
       .HelpRu = "с --export-base: только организации, впервые найденные с этого дня",
       .HelpEn = "with --export-base: only organizations first seen on that day or later",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         // The result is stored before the check. On failure the error is returned, so the empty
         // value never reaches a caller.
         options.Since = ParseDate(value);
         if (!options.Since) {
           return UsageError{
               "Дата для --since пишется как ГГГГ-ММ-ДД, например 2026-12-01, а не «" + value +
               "»"};
         }
         return std::nullopt;
       },
       .Rules = {{.Type = Rule::Kind::kNeeds,
                  .Others = {"--export-base"},
                  .Message = "--since указывается только с --export-base",
                  .Precedence = 2}}},
      {.Name = "--schedule",
       .Value = ValueName{"КОГДА", "WHEN"},
       .HelpRu = "не собирать сейчас, а поручить эту работу планировщику системы:\n"
                 "«daily ЧЧ:ММ» (каждый день) или «weekly ДНИ ЧЧ:ММ», ДНИ —\n"
                 "mon,tue,wed,thu,fri,sat,sun или пн,вт,ср,чт,пт,сб,вс через запятую;\n"
                 "города, рубрики и параметры работы сохраняются вместе с\n"
                 "расписанием; последняя строка вывода — имя расписания",
       .HelpEn = "do not run now, register this run with the system's scheduler:\n"
                 "\"daily HH:MM\" (every day) or \"weekly DAYS HH:MM\", DAYS being\n"
                 "mon,tue,wed,thu,fri,sat,sun or пн,вт,ср,чт,пт,сб,вс joined by commas;\n"
                 "the cities, categories and run options are kept with the schedule;\n"
                 "the last line printed is the schedule's name",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         // `ParseScheduleTime` yields either a time or an error. The error's own message is passed
         // on unchanged, so the wording comes from the schedule parser.
         auto when = schedule::ParseScheduleTime(value);
         if (const auto* error = std::get_if<schedule::ScheduleTimeError>(&when)) {
           return UsageError{error->Message};
         }
         options.Schedule = std::get<schedule::ScheduleTime>(std::move(when));
         return std::nullopt;
       },
       .Rules = {{.Type = Rule::Kind::kExcludes,
                  .Others = {"--continue", "--check", "--export-base", "--scheduled"},
                  .Message = "С --schedule указываются только города, рубрики и параметры "
                             "работы: расписание запускает новую работу",
                  .Precedence = 0}}},
      {.Name = "--schedule-list",
       .HelpRu = "показать запуски по расписанию для папки: имя, когда, что",
       .HelpEn = "list the folder's scheduled runs: name, when, what",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         options.ScheduleList = true;
         return std::nullopt;
       },
       .Rules =
           {{.Type = Rule::Kind::kExcludes,
             .Others = {"--city",         "--all-cities",      "--category",    "--all-categories",
                        "--threads",      "--interval",        "--proxy",       "--no-proxy",
                        "--no-open",      "--continue",        "--check",       "--only-new",
                        "--refresh-days", "--emails",          "--export-base", "--since",
                        "--schedule",     "--schedule-remove", "--scheduled",   "--base"},
             .Message = "С --schedule-list указывается только --folder",
             .Precedence = 0}}},
      {.Name = "--schedule-remove",
       .Value = ValueName{"ИМЯ", "NAME"},
       .HelpRu = "удалить запуск по расписанию с этим именем",
       .HelpEn = "remove the scheduled run of that name",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         options.ScheduleRemove = value;
         return std::nullopt;
       },
       .Rules = {{.Type = Rule::Kind::kExcludes,
                  .Others = {"--city", "--all-cities", "--category", "--all-categories",
                             "--threads", "--interval", "--proxy", "--no-proxy", "--no-open",
                             "--continue", "--check", "--only-new", "--refresh-days", "--emails",
                             "--export-base", "--since", "--schedule", "--scheduled", "--base"},
                  .Message = "С --schedule-remove указывается только имя расписания",
                  .Precedence = 0}}},
      {.Name = "--scheduled",
       .Value = ValueName{"ИМЯ", "NAME"},
       .HelpRu = "так работу запускает планировщик: продолжить прерванную работу\n"
                 "этого расписания или начать новую; вывод и код завершения\n"
                 "дописываются в файл schedule-ИМЯ.log в папке",
       .HelpEn = "how the scheduler starts the run: continue this schedule's\n"
                 "interrupted run or start a new one; the output and the exit status\n"
                 "are appended to schedule-NAME.log in the folder",
       .Set = [](CliOptions& options, const std::string& value) -> Result {
         // Unlike `--schedule-remove`, this option checks the name with `IsScheduleName` before
         // taking it.
         if (!schedule::IsScheduleName(value)) {
           return UsageError{"Недопустимое имя расписания «" + value + "»"};
         }
         options.Scheduled = value;
         return std::nullopt;
       },
       .Rules = {{.Type = Rule::Kind::kExcludes,
                  .Others = {"--continue", "--check", "--export-base"},
                  .Message = "С --scheduled указываются только города, рубрики и параметры "
                             "работы, как их сохранило расписание",
                  .Precedence = 0}}},
      {.Name = "--help",
       .Alias = "-h",
       .HelpRu = "эта справка",
       .HelpEn = "this text",
       .Set = [](CliOptions& options, const std::string&) -> Result {
         // Only marks the request; `ParseArguments` decides what help overrides.
         options.Help = true;
         return std::nullopt;
       }},
  };
  return table;
}

// The option's index in the table; a name no row has is a mistake in the table itself.
std::size_t RowIndex(std::string_view name) {
  // A linear search over the table. It serves the names written in rules, so a failure here means
  // the table names an option that has no row.
  const std::vector<OptionRow>& table = OptionTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].Name == name) {
      return i;
    }
  }
  throw std::logic_error("mirava-cli has no option " + std::string(name));
}

// Which rows of the table the command line gave.
using GivenRows = std::vector<bool>;

// True as soon as one of the named rows was given. Every name is looked up through `RowIndex`, so
// a misspelt name throws.
bool AnyGiven(const std::vector<std::string_view>& names, const GivenRows& given) {
  for (const std::string_view name : names) {
    if (given[RowIndex(name)]) {
      return true;
    }
  }
  return false;
}

// A kContradicts rule that the option at `row`, read now, breaks with one read before.
const Rule* Contradiction(std::size_t row, const GivenRows& given) {
  // Checks two directions: the current row's own rules against options already read, and other
  // rows' rules that list the current row, when those rows were read. With "--no-proxy --proxy",
  // reading `--proxy` fires through its own rule. With "--proxy --no-proxy", reading `--no-proxy`
  // fires because `--proxy`'s rule lists it and `--proxy` is given. The current row is not yet
  // marked given, so repeating one option never contradicts itself.
  const std::vector<OptionRow>& table = OptionTable();
  for (std::size_t other = 0; other < table.size(); ++other) {
    for (const Rule& rule : table[other].Rules) {
      if (rule.Type != Rule::Kind::kContradicts) {
        continue;
      }
      const bool own = other == row && AnyGiven(rule.Others, given);
      bool listed = false;
      for (const std::string_view name : rule.Others) {
        listed = listed || RowIndex(name) == row;
      }
      if (own || (listed && given[other])) {
        return &rule;
      }
    }
  }
  return nullptr;
}

// The broken kExcludes or kNeeds rule to tell, if any.
const Rule* FirstBrokenRule(const GivenRows& given) {
  // Keeps the broken rule with the lowest precedence, and the strict `<` keeps the earlier table
  // row on ties. With "--export-base f.xlsx --continue --check", the export rule (1) is told, not
  // `--continue`'s rule against `--check` (4).
  const std::vector<OptionRow>& table = OptionTable();
  const Rule* first = nullptr;
  for (std::size_t row = 0; row < table.size(); ++row) {
    for (const Rule& rule : table[row].Rules) {
      if (rule.Type == Rule::Kind::kContradicts) {
        continue;
      }
      // Looked up whether or not the row was given: a misspelt name fails any command line
      // that gets this far.
      const bool others = AnyGiven(rule.Others, given);
      // For "--refresh-days 5" alone, neither `--only-new` nor `--continue` is given, so the
      // `kNeeds` rule is broken and its message is told.
      const bool broken = given[row] && (rule.Type == Rule::Kind::kExcludes ? others : !others);
      if (broken && (first == nullptr || rule.Precedence < first->Precedence)) {
        first = &rule;
      }
    }
  }
  return first;
}

// Characters, not bytes: the help's columns hold Cyrillic.
std::size_t Utf8Length(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "НАЗВАНИЕ" is 16 bytes but
  // 8 characters.
  std::size_t length = 0;
  for (const char byte : text) {
    length += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  }
  return length;
}

// The options' lines of the help: the option and its value in a column of their own, each
// further line of its text under the first.
std::string OptionLines(bool russian) {
  // Names are padded to 21 characters, and a longer one gets a single space. "--city НАЗВАНИЕ" is
  // 15 characters and gets 6 spaces, while "--schedule-remove ИМЯ" is exactly 21 and gets one. The
  // indent of 2 + 21 spaces puts continuation lines under the text.
  constexpr std::size_t kNameColumn = 21;
  const std::string indent(2 + kNameColumn, ' ');
  std::string lines;
  for (const OptionRow& row : OptionTable()) {
    std::string name(row.Name);
    if (row.Value) {
      name += ' ';
      name += russian ? row.Value->Ru : row.Value->En;
    }
    const std::size_t length = Utf8Length(name);
    name.append(length < kNameColumn ? kNameColumn - length : 1, ' ');
    const std::string_view text = russian ? row.HelpRu : row.HelpEn;
    lines += "  " + name;
    std::size_t start = 0;
    // Every piece before a "\n" ends with a newline plus the indent. The last piece ends with a
    // plain newline, so each option ends its own line.
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
      lines += std::string(text.substr(start, end - start)) + "\n" + indent;
    }
    lines += std::string(text.substr(start)) + "\n";
  }
  return lines;
}

// One value of the command line, as "--name value" or "--name=value".
struct Argument {
  std::string Name;
  std::optional<std::string> InlineValue;
};

Argument SplitArgument(const std::string& argument) {
  if (const std::size_t equals = argument.find('=');
      argument.starts_with("--") && equals != std::string::npos) {
    return {argument.substr(0, equals), argument.substr(equals + 1)};
  }
  return {argument, std::nullopt};
}

// The row of the option spelt `name`, by its name or its alias.
std::optional<std::size_t> FindRow(std::string_view name) {
  const std::vector<OptionRow>& table = OptionTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The emptiness test stops an empty command-line argument from matching the empty `Alias` of
    // every row without one.
    if (table[i].Name == name || (!table[i].Alias.empty() && table[i].Alias == name)) {
      return i;
    }
  }
  return std::nullopt;
}

// The items of one list file whose names were asked for, in list order; `missing` gets every
// asked name that matches no item.
std::vector<std::optional<std::string>> SelectedValues(const std::vector<config::ListItem>& items,
                                                       const std::vector<std::string>& names,
                                                       bool all,
                                                       std::vector<std::string>& missing) {
  // Names and items are compared in UTF-16 without regard to case. An item is added once however
  // many names match it, and values come out in list order, not in the order the names were given.
  std::vector<std::u16string> asked;
  for (const std::string& name : names) {
    asked.push_back(analysis::Utf8ToUtf16(name));
  }
  std::vector<bool> matched(asked.size(), false);
  std::vector<std::optional<std::string>> values;
  for (const config::ListItem& item : items) {
    bool selected = all;
    for (std::size_t i = 0; i < asked.size(); ++i) {
      if (analysis::EqualsIgnoreCase(asked[i], item.Name)) {
        matched[i] = true;
        selected = true;
      }
    }
    if (selected) {
      values.push_back(analysis::Utf16ToUtf8(item.Value));
    }
  }
  // Only names that matched no item are reported, in the order they were given.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!matched[i]) {
      missing.push_back(names[i]);
    }
  }
  return values;
}

// The items of one list file; nothing when it is missing or gives no item. Skipped lines are
// told in `warnings`, as the window tells them at start-up.
std::optional<std::vector<config::ListItem>> ReadList(const std::string& folder,
                                                      const char* file_name, bool categories,
                                                      std::vector<std::string>& warnings) {
  // A missing file and a file that yields no items both give nothing. In the second case no
  // warning is added, since `ListFileProblem` is consulted only when items exist.
  const auto lines = config::ReadTextFileLines(folder + file_name);
  if (!lines) {
    return std::nullopt;
  }
  config::ListFileItems parsed =
      categories ? config::ParseCategoryLines(*lines) : config::ParseCityLines(*lines);
  if (parsed.Items.empty()) {
    return std::nullopt;
  }
  if (auto problem = config::ListFileProblem(file_name, *lines, parsed)) {
    warnings.push_back(std::move(*problem));
  }
  return std::move(parsed.Items);
}

std::string JoinQuoted(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    // For {"Тула", "Омск"}, this gives «Тула», «Омск».
    text += (text.empty() ? "«" : ", «") + name + "»";
  }
  return text;
}

}  // namespace

std::variant<CliOptions, UsageError> ParseArguments(const std::vector<std::string>& arguments) {
  CliOptions options;
  // Indexed like the table. A row is marked only after its setter succeeds, so the checks that
  // follow see just the options actually taken.
  GivenRows given(OptionTable().size(), false);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Argument argument = SplitArgument(arguments[i]);
    const std::optional<std::size_t> index = FindRow(argument.Name);
    if (!index) {
      // The whole argument, inline value included, is quoted back. "--cty=Тула" reports
      // «--cty=Тула».
      return UsageError{"Неизвестный параметр «" + arguments[i] + "»"};
    }
    const OptionRow& row = OptionTable()[*index];
    // Checked before the option's value is consumed, so the contradiction is told even if the
    // value is missing or bad.
    if (const Rule* rule = Contradiction(*index, given)) {
      return UsageError{std::string(rule->Message)};
    }
    std::string value;
    if (row.Value) {
      if (argument.InlineValue) {
        value = *argument.InlineValue;
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken as the value whatever it looks like. "--city --proxy" selects
        // a city named "--proxy".
        value = arguments[++i];
      } else {
        return UsageError{"Параметру " + argument.Name + " нужно значение"};
      }
    } else if (argument.InlineValue) {
      // "--proxy=yes" is refused rather than quietly dropping the value.
      return UsageError{"Параметр " + argument.Name + " не принимает значения"};
    }
    if (auto error = row.Set(options, value)) {
      return *error;
    }
    given[*index] = true;
  }
  // --help answers whatever else the command line asks, once each of its options could be read.
  if (options.Help) {
    return options;
  }
  // Reached only when all arguments were read. Help is answered before these rules, but never
  // before contradictions or bad values, which have already returned from the loop.
  if (const Rule* rule = FirstBrokenRule(given)) {
    return UsageError{std::string(rule->Message)};
  }
  // An export and a continued run need no selection: the one has none, the other its own.
  if (options.ExportBase || options.Continue || options.ScheduleList || options.ScheduleRemove ||
      options.TeamStatus) {
    return options;
  }
  if (options.Cities.empty() && !options.AllCities) {
    return UsageError{"Не выбран ни один город: укажите --city или --all-cities"};
  }
  if (options.Categories.empty() && !options.AllCategories) {
    return UsageError{"Не выбрана ни одна рубрика: укажите --category или --all-categories"};
  }
  return options;
}

// The option lines are built from the table at each call, so they follow any change to a row's
// help text.
std::string HelpText() {
  return R"(mirava-cli — сбор данных организаций без окна.

Использование: mirava-cli (--city НАЗВАНИЕ ... | --all-cities)
                          (--category НАЗВАНИЕ ... | --all-categories) [параметры]
               mirava-cli --continue [параметры]
               mirava-cli --export-base ФАЙЛ.xlsx [--since ГГГГ-ММ-ДД] [--folder ПАПКА]
               mirava-cli --schedule КОГДА (--city ... | --all-cities)
                          (--category ... | --all-categories) [параметры]
               mirava-cli --schedule-list [--folder ПАПКА]
               mirava-cli --schedule-remove ИМЯ
               mirava-cli --team-status ИМЯ [--base АДРЕС] [--folder ПАПКА]

)" + OptionLines(true) +
         R"(
Задания составляются в порядке списков, как в окне программы. Строки лога идут в
стандартный вывод, ход работы — в стандартный поток ошибок; лог также сохраняется в
файл log<номер>.txt. Ctrl+C (SIGINT) или SIGTERM останавливают работу, как кнопка
«стоп» (в Windows также Ctrl+Break и закрытие окна консоли); второй Ctrl+C завершает
программу сразу. Прерванную работу можно продолжить
с --continue.

Каждая работа записывает свои строки в базу организаций папки, файл organizations.db
рядом с результатами; второй лист файла Excel, «Новые», — организации, которых в базе
еще не было. В конце работы в лог и в итог пишется, сколько организаций новых,
известных, пропущенных и обновленных. Начать базу заново: переместить файл из папки.

Если 20 страниц сайта подряд не распознаны (сайт изменил страницы или показывает
проверку «я не робот»), работа останавливается, как по Ctrl+C, и ее можно продолжить
с --continue, когда сайт снова в порядке. Порог задается ключом UnrecognisedPagesLimit
в разделе [Settings] файла settings.ini (0 отключает остановку).

Запуск по расписанию: mirava-cli --schedule "weekly mon 09:00" --only-new и выбор
городов и рубрик поручает работу планировщику системы (в Windows — Планировщику
заданий, на Linux — crontab пользователя); между запусками ничего не работает, окно не нужно. Каждый запуск
оставляет в папке свои файлы результатов, файл Excel и лог, как работа из окна, а
вывод и код завершения дописывает в schedule-<имя>.log. Запуск, заставший
прерванную работу своего расписания, продолжает ее.

Коды завершения: 0 — сбор завершен (с --check: все страницы распознаны); 1 — ошибка во
время работы; 2 — неверные параметры или файлы списков; 3 — работа остановлена;
4 — страницы сайта перестали распознаваться (с --check: не все страницы распознаны);
130 — прервана вторым Ctrl+C.

Usage: mirava-cli (--city NAME ... | --all-cities)
                  (--category NAME ... | --all-categories) [options]
       mirava-cli --continue [options]
       mirava-cli --export-base FILE.xlsx [--since YYYY-MM-DD] [--folder DIR]
       mirava-cli --schedule WHEN (--city ... | --all-cities)
                  (--category ... | --all-categories) [options]
       mirava-cli --schedule-list [--folder DIR]
       mirava-cli --schedule-remove NAME
       mirava-cli --team-status NAME [--base URL] [--folder DIR]

)" + OptionLines(false) +
         R"(
Jobs are formed in list order, as the window does. Log lines go to standard output,
progress to standard error; the log is also saved as log<number>.txt. Ctrl+C (SIGINT)
or SIGTERM stops the run as the "стоп" button does (on Windows also Ctrl+Break and closing
the console window); a second Ctrl+C ends at once. An
interrupted run goes on with --continue.

Every run records its rows in the folder's organization base, the file organizations.db
beside the results; the workbook's second sheet, "Новые", holds the organizations the base
did not know. At the end, the log and the summary count new, known, skipped and refreshed
organizations. To start the base afresh, move the file out of the folder.

When 20 pages of the site in a row are not recognised (the site changed its pages or shows
an "are you a robot?" check), the run stops as on Ctrl+C and can be continued with
--continue once the site is back to normal. The key UnrecognisedPagesLimit in section
[Settings] of settings.ini sets the number (0 switches the stop off).

Scheduled runs: mirava-cli --schedule "weekly mon 09:00" --only-new with a selection
of cities and categories registers the run with the system's scheduler (the Task Scheduler
on Windows, the user's crontab on Linux); nothing runs between the runs and no window is needed. Each run leaves
its results file, workbook and log in the folder as a run from the window does, and
appends its output and exit status to schedule-<name>.log. A run that finds its
schedule's run interrupted continues it.

Exit status: 0 complete run (with --check: every page recognised); 1 an error during the
run; 2 bad options or list files; 3 stopped; 4 the site's pages stopped being recognised
(with --check: not every page was recognised); 130 ended by a second Ctrl+C.
)";
}

namespace {

// As the window's start: proxies asked for never turn into direct requests by accident.
std::optional<UsageError> ProxyProblem(bool use_proxy, const std::string& folder) {
  // Direct runs need no proxy file, so nothing is checked for them.
  if (!use_proxy) {
    return std::nullopt;
  }
  // Any reason the proxy file cannot be used turns into a usage error, never into a fall-back to
  // direct requests.
  if (auto why = engine::ProxyFileProblem(folder + "proxy.txt")) {
    return UsageError{"Задан --proxy, но " + *why + ". Впишите в proxy.txt прокси, по одному в " +
                      "строке " + engine::kProxyFormats + ", или уберите --proxy, чтобы " +
                      "работать напрямую: тогда запросы идут по одному с заданным интервалом."};
  }
  return std::nullopt;
}

// What a new run and a continued one take alike from the command line; a continued run's own
// settings come later, from its journal.
void ApplyRunSettings(const CliOptions& options, const std::string& folder,
                      engine::RunRequest& request) {
  // Threads default to 1, and the interval default follows the proxy mode: `kProxyIntervalSec`
  // with proxies, `kDirectIntervalSec` without.
  const bool use_proxy = options.UseProxy.value_or(false);
  request.ThreadsLimit = options.Threads.value_or(1);
  request.UseProxy = use_proxy;
  request.IntervalSec =
      options.IntervalSec.value_or(use_proxy ? kProxyIntervalSec : kDirectIntervalSec);
  request.Folder = folder;
  request.CheckOnly = options.Check;
  request.OnlyNew = options.OnlyNew.value_or(false);
  request.RefreshDays = options.RefreshDays.value_or(0);
  request.CollectEmails = options.Emails;
  // The window's settings file holds the operator's limit, if he set one, and the team's base.
  const config::StoredSettings settings = config::ReadSettings(folder + config::kSettingsFileName);
  // The request keeps its own default unless settings.ini gives a limit.
  if (settings.UnrecognisedPagesLimit) {
    request.UnrecognisedPagesLimit = *settings.UnrecognisedPagesLimit;
  }
  // A `--base` given on the command line wins over the folder's settings. With neither, the
  // request gets whatever settings.ini's `Base` holds.
  request.Base = options.Base.value_or(settings.Base);
  request.Team = options.Team.value_or("");
  // Without `--lease-seconds`, the request's own default lease stays.
  request.TeamLeaseSeconds = options.LeaseSeconds.value_or(request.TeamLeaseSeconds);
}

}  // namespace

std::variant<engine::RunRequest, UsageError> MakeRunRequest(const CliOptions& options,
                                                            const std::string& folder,
                                                            std::vector<std::string>& warnings) {
  // This branch returns with no cities or categories. `ApplyUnfinishedRun` fills in the rest from
  // the journal.
  if (options.Continue) {
    // The selection and the settings come from the run's journal; the list files are not
    // needed. A --proxy given is checked at once, a recorded proxy mode once it is known.
    if (auto problem = ProxyProblem(options.UseProxy.value_or(false), folder)) {
      return *problem;
    }
    engine::RunRequest request;
    ApplyRunSettings(options, folder, request);
    return request;
  }
  // Cities are read first, so a missing cities file stops before the categories file adds any
  // warnings of its own.
  const auto cities = ReadList(folder, config::kCitiesFileName, false, warnings);
  if (!cities) {
    return UsageError{"Файл " + folder + config::kCitiesFileName + " не найден или пуст"};
  }
  const auto categories = ReadList(folder, config::kCategoriesFileName, true, warnings);
  if (!categories) {
    return UsageError{"Файл " + folder + config::kCategoriesFileName +
                      " не найден или в нем меньше двух строк"};
  }
  engine::RunRequest request;
  std::vector<std::string> missing_cities;
  std::vector<std::string> missing_categories;
  // Both selections are made before either error is returned, so unknown cities are reported ahead
  // of unknown categories.
  request.Cities = SelectedValues(*cities, options.Cities, options.AllCities, missing_cities);
  request.Categories =
      SelectedValues(*categories, options.Categories, options.AllCategories, missing_categories);
  if (!missing_cities.empty()) {
    return UsageError{"В файле " + std::string(config::kCitiesFileName) + " нет городов " +
                      JoinQuoted(missing_cities)};
  }
  if (!missing_categories.empty()) {
    return UsageError{"В файле " + std::string(config::kCategoriesFileName) + " нет рубрик " +
                      JoinQuoted(missing_categories)};
  }
  // Checked only once the selection is valid, so a bad list name is reported before a proxy
  // problem.
  if (auto problem = ProxyProblem(options.UseProxy.value_or(false), folder)) {
    return *problem;
  }
  ApplyRunSettings(options, folder, request);
  // Checked after `ApplyRunSettings` because the base may come from settings.ini rather than
  // `--base`.
  if (!request.Team.empty() && !base::IsServerAddress(request.Base)) {
    return UsageError{
        "Общее задание (--team) ведется в общей базе на сервере PostgreSQL: укажите --base или "
        "Base в settings.ini папки"};
  }
  return request;
}

namespace {

void ApplyRecordedSettings(const CliOptions& options,
                           const std::optional<engine::RecordedSettings>& recorded,
                           engine::RunRequest& request) {
  // A run that recorded nothing continues as a new run would start.
  const engine::RecordedSettings as_recorded = recorded.value_or(engine::RecordedSettings{
      1, options.UseProxy.value_or(false) ? kProxyIntervalSec : kDirectIntervalSec, false});
  // Each command-line value wins, and the recorded one fills in where no option was given.
  request.ThreadsLimit = options.Threads.value_or(as_recorded.ThreadsLimit);
  request.UseProxy = options.UseProxy.value_or(as_recorded.UseProxy);
  // Switching the mode takes that mode's interval, as the window's proxy box does: direct
  // requests must never go on at a proxy run's interval of 0 unless asked for.
  const int mode_interval = request.UseProxy == as_recorded.UseProxy
                                ? as_recorded.IntervalSec
                                : (request.UseProxy ? kProxyIntervalSec : kDirectIntervalSec);
  request.IntervalSec = options.IntervalSec.value_or(mode_interval);
  request.OnlyNew = options.OnlyNew.value_or(as_recorded.OnlyNew);
  request.RefreshDays = options.RefreshDays.value_or(as_recorded.RefreshDays);
  // Always the journal's value: `--emails` cannot be given with `--continue`.
  request.CollectEmails = as_recorded.CollectEmails;
}

std::string SettingsText(const engine::RunRequest& request) {
  // Refresh days are mentioned only together with only-new, since they do nothing without it.
  return "потоков " + std::to_string(request.ThreadsLimit) + ", интервал " +
         std::to_string(request.IntervalSec) + " с, " +
         (request.UseProxy ? "через прокси из proxy.txt" : "напрямую, без прокси") +
         (request.OnlyNew ? ", только новые организации" : "") +
         (request.OnlyNew && request.RefreshDays > 0
              ? ", известные старше " + std::to_string(request.RefreshDays) + " дн. обновляются"
              : "") +
         (request.CollectEmails ? ", e-mail с сайтов организаций" : "");
}

}  // namespace

std::optional<UsageError> ApplyUnfinishedRun(const CliOptions& options, const std::string& folder,
                                             engine::RunRequest& request,
                                             std::vector<std::string>& notes) {
  std::optional<engine::UnfinishedRun> unfinished;
  // A failed search is an error only when continuing. A new run goes on as if there were nothing
  // to continue.
  try {
    unfinished = engine::FindUnfinishedRun(folder);
  } catch (const std::exception& error) {
    if (options.Continue) {
      return UsageError{std::string("Не удалось найти прерванную работу: ") + error.what()};
    }
    return std::nullopt;
  }
  if (!options.Continue) {
    // A new run leaves an unfinished one untouched and only adds a note.
    if (unfinished) {
      notes.push_back("В папке есть прерванная работа (" +
                      engine::DescribeUnfinishedRun(*unfinished) +
                      "); она оставлена как есть, продолжить ее: mirava-cli --continue");
    }
    return std::nullopt;
  }
  if (!unfinished) {
    return UsageError{"В папке " + folder + " нет прерванной работы: продолжать нечего"};
  }
  // A damaged journal's own message is the error, and the request is left unchanged.
  if (unfinished->Damage) {
    return UsageError{*unfinished->Damage};
  }
  ApplyRecordedSettings(options, unfinished->Settings, request);
  // Checked against the mode the request ended with, so a recorded proxy mode needs a usable
  // proxy.txt as well.
  if (auto problem = ProxyProblem(request.UseProxy, folder)) {
    return problem;
  }
  notes.push_back("Продолжаем прерванную работу: " + engine::DescribeUnfinishedRun(*unfinished) +
                  "; " + SettingsText(request));
  // Set only after every check passed, so a request returned with an error never names a results
  // file to continue.
  request.ContinueResultsFile = unfinished->ResultsFileName;
  return std::nullopt;
}

std::optional<UsageError> CheckFolderWritable(const std::string& folder) {
  // The probe name carries this process's number, so copies running side by side in one folder use
  // different probes.
  const std::string probe =
      folder + ".mirava-cli-" + std::to_string(platform::CurrentProcessNumber());
  try {
    // A probe that exists already is a leftover of an earlier copy with the same number: the
    // folder took files then, and the leftover is not this copy's to remove.
    if (platform::CreateNewFile(probe)) {
      platform::RemoveFileQuietly(probe);
    }
  } catch (const platform::FileError& error) {
    // Only a `FileError` from creating or removing the probe becomes a usage error. An existing
    // probe counts as proof that the folder is writable.
    return UsageError{"В папку " + folder + " нельзя записать файлы: " + error.Reason()};
  }
  return std::nullopt;
}

}  // namespace mirava::cli
