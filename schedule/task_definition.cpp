/*
 * Turns a ScheduledRun into Task Scheduler XML and reads such XML back into a run, with no XML
 * parser: small string searches find elements by name and take the text up to the first matching
 * closing tag. TaskXml writes a daily or weekly calendar trigger, fixed settings and one Exec
 * action whose arguments WindowsCommandLine joins. ScheduledRunOfTask accepts only that shape and
 * splits the arguments again with SplitWindowsCommandLine. The two command-line functions follow
 * the same quoting rules, so arguments come back as they went in. kDayElements ties weekday
 * numbers 1 to 7 to the element names in both directions.
 */
#include "schedule/task_definition.h"

#include <array>
#include <cstdio>

#include "analysis/text_encoding.h"
#include "analysis/whole_number.h"

namespace mirava::schedule {

namespace {

// The index is the weekday number minus one, Monday being 1; TaskXml writes and ScheduledRunOfTask
// reads these same names, so the order must stay.
constexpr std::array<std::string_view, 7> kDayElements = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Replaces each of the five XML special characters by its named reference, so run text cannot end
// or open an element; every other byte, UTF-8 ones included, is copied.
std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The text of an element's content with the five named and the numeric references resolved;
// nothing for a reference we do not know.
std::optional<std::string> XmlUnescaped(std::string_view text) {
  std::string plain;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '&') {
      plain += text[at++];
      continue;
    }
    // A reference runs from "&" to the next ";"; an "&" with no ";" anywhere after it fails the
    // whole text.
    const std::size_t end = text.find(';', at);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view name = text.substr(at + 1, end - at - 1);
    if (name == "amp") {
      plain += '&';
    } else if (name == "lt") {
      plain += '<';
    } else if (name == "gt") {
      plain += '>';
    } else if (name == "quot") {
      plain += '"';
    } else if (name == "apos") {
      plain += '\'';
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      if (digits.empty() || digits.size() > 6 ||
          digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
              std::string::npos) {
        return std::nullopt;
      }
      const unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
      // Zero, values past the Unicode range and UTF-16 surrogate halves are not characters, so
      // they reject the text instead of being appended as UTF-8.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
      }
      analysis::AppendUtf8(plain, static_cast<char32_t>(code));
    } else {
      return std::nullopt;
    }
    at = end + 1;
  }
  return plain;
}

// Where the next element named `tag` opens at or after `from` ("<tag>", "<tag attr…>", "<tag/>";
// not "<tagLonger>"); npos when there is none.
std::size_t ElementStart(std::string_view xml, std::string_view tag, std::size_t from) {
  for (std::size_t at = xml.find("<" + std::string(tag), from); at != std::string_view::npos;
       at = xml.find("<" + std::string(tag), at + 1)) {
    // The byte right after the name must end it: for tag "Exec", "<Exec>" and "<Exec/>" match but
    // "<Executable>" is skipped and the search goes on one byte later; a name that ends the text
    // never matches.
    const std::size_t after_name = at + 1 + tag.size();
    if (after_name < xml.size() && std::string_view(" \t\r\n/>").find(xml[after_name]) !=
                                       std::string_view::npos) {
      return at;
    }
  }
  return std::string_view::npos;
}

// Counts openings only: "<tag/>" counts once and a closing "</tag>" never counts, since "</" is
// not "<tag".
std::size_t CountElements(std::string_view xml, std::string_view tag) {
  std::size_t count = 0;
  for (std::size_t at = ElementStart(xml, tag, 0); at != std::string_view::npos;
       at = ElementStart(xml, tag, at + 1)) {
    ++count;
  }
  return count;
}

// The content of the first element named `tag` in `xml`; empty for "<tag/>", nothing when there
// is none.
std::optional<std::string_view> ElementText(std::string_view xml, std::string_view tag) {
  const std::size_t at = ElementStart(xml, tag, 0);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t open_end = xml.find('>', at);
  if (open_end == std::string_view::npos) {
    return std::nullopt;
  }
  // The first ">" after the start closes the opening tag; a "/" before it marks a self-closing
  // element, whose content is empty rather than absent.
  if (xml[open_end - 1] == '/') {
    return std::string_view();
  }
  // Takes the first closing tag after the opening one, with no depth count, so the content is
  // everything between them.
  const std::size_t close = xml.find("</" + std::string(tag) + ">", open_end);
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  return xml.substr(open_end + 1, close - open_end - 1);
}

bool HasElement(std::string_view xml, std::string_view tag) {
  return ElementStart(xml, tag, 0) != std::string_view::npos;
}

// "2026-12-14T09:30:00" (a time zone or fractions after it allowed): the hour and the minute.
std::optional<std::pair<int, int>> TimeOfBoundary(std::string_view boundary) {
  const std::size_t t = boundary.find('T');
  // Needs "T" followed by at least "HH:MM": with the "T" at position 10 the text must be 16 bytes
  // or longer and hold ":" at 13.
  if (t == std::string_view::npos || boundary.size() < t + 6 || boundary[t + 3] != ':') {
    return std::nullopt;
  }
  const std::optional<int> hour = analysis::ParseWholeNumber(boundary.substr(t + 1, 2));
  const std::optional<int> minute = analysis::ParseWholeNumber(boundary.substr(t + 4, 2));
  if (!hour || !minute || *hour > 23 || *minute > 59) {
    return std::nullopt;
  }
  return std::make_pair(*hour, *minute);
}

// Zero-pads to two digits, 7 giving "07", for the hour and minute of StartBoundary.
std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

}  // namespace

// Hour 7 and minute 5 give a StartBoundary of first_day followed by "T07:05:00"; Description,
// Command, Arguments and WorkingDirectory carry run text, so each goes through XmlEscaped.
std::string TaskXml(const ScheduledRun& run, std::string_view first_day) {
  std::string schedule;
  // No weekdays means every day, written as a one-day interval; otherwise a weekly trigger lists
  // each chosen day, 1 writing "<Monday />" and 7 "<Sunday />".
  if (run.When.Weekdays.empty()) {
    schedule = "      <ScheduleByDay>\n        <DaysInterval>1</DaysInterval>\n      </ScheduleByDay>\n";
  } else {
    schedule = "      <ScheduleByWeek>\n        <WeeksInterval>1</WeeksInterval>\n        <DaysOfWeek>\n";
    for (const int day : run.When.Weekdays) {
      schedule += "          <" + std::string(kDayElements[static_cast<std::size_t>(day - 1)]) +
                  " />\n";
    }
    schedule += "        </DaysOfWeek>\n      </ScheduleByWeek>\n";
  }
  // The folder of the run is the program's working folder too (its --folder comes first anyway).
  std::string working_folder;
  // Only a "--folder" with a value after it counts, the first one wins, and without it no
  // WorkingDirectory element is written.
  for (std::size_t index = 0; index + 1 < run.Arguments.size(); ++index) {
    if (run.Arguments[index] == "--folder") {
      working_folder = run.Arguments[index + 1];
      break;
    }
  }
  // As the current user while logged on ("run whether the user is logged on or not" needs the
  // password, which the operator gives in the Task Scheduler if wanted). A run that is still
  // going when the next start comes is left alone; a start missed while the computer was off
  // comes as soon as it can. The run bounds its own waits, so the scheduler sets it no limit.
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
         "  <RegistrationInfo>\n"
         "    <Description>" +
         XmlEscaped("mirava-cli: " + ScheduleTimeText(run.When)) +
         "</Description>\n"
         "  </RegistrationInfo>\n"
         "  <Triggers>\n"
         "    <CalendarTrigger>\n"
         "      <StartBoundary>" +
         std::string(first_day) + "T" + TwoDigits(run.When.Hour) + ":" +
         TwoDigits(run.When.Minute) +
         ":00</StartBoundary>\n"
         "      <Enabled>true</Enabled>\n" +
         schedule +
         "    </CalendarTrigger>\n"
         "  </Triggers>\n"
         "  <Principals>\n"
         "    <Principal id=\"Author\">\n"
         "      <LogonType>InteractiveToken</LogonType>\n"
         "      <RunLevel>LeastPrivilege</RunLevel>\n"
         "    </Principal>\n"
         "  </Principals>\n"
         "  <Settings>\n"
         "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
         "    <StartWhenAvailable>true</StartWhenAvailable>\n"
         "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
         "    <Enabled>true</Enabled>\n"
         "  </Settings>\n"
         "  <Actions Context=\"Author\">\n"
         "    <Exec>\n"
         "      <Command>" +
         XmlEscaped(run.Program) +
         "</Command>\n"
         "      <Arguments>" +
         XmlEscaped(WindowsCommandLine(run.Arguments)) + "</Arguments>\n" +
         (working_folder.empty()
              ? std::string()
              : "      <WorkingDirectory>" + XmlEscaped(working_folder) + "</WorkingDirectory>\n") +
         "    </Exec>\n"
         "  </Actions>\n"
         "</Task>\n";
}

std::optional<ScheduledRun> ScheduledRunOfTask(const std::string& name, std::string_view xml) {
  // Exactly one calendar trigger and one Exec, with no other action kind, is the shape TaskXml
  // writes; anything else is not read as a run.
  if (!IsScheduleName(name) || CountElements(xml, "CalendarTrigger") != 1 ||
      CountElements(xml, "Exec") != 1 || HasElement(xml, "ComHandler") ||
      HasElement(xml, "SendEmail") || HasElement(xml, "ShowMessage")) {
    return std::nullopt;
  }
  // StartBoundary is looked up inside the trigger, so a boundary elsewhere in the XML is not taken
  // for the run's time.
  const std::optional<std::string_view> trigger = ElementText(xml, "CalendarTrigger");
  const std::optional<std::string_view> boundary =
      trigger ? ElementText(*trigger, "StartBoundary") : std::nullopt;
  const std::optional<std::pair<int, int>> time =
      boundary ? TimeOfBoundary(*boundary) : std::nullopt;
  if (!time) {
    return std::nullopt;
  }
  ScheduledRun run;
  run.Name = name;
  run.When.Hour = time->first;
  run.When.Minute = time->second;
  // ScheduleByDay is checked before ScheduleByWeek and a trigger with neither fails; a missing
  // interval element passes, only a value other than "1" fails.
  if (const std::optional<std::string_view> by_day = ElementText(*trigger, "ScheduleByDay")) {
    const std::optional<std::string_view> interval = ElementText(*by_day, "DaysInterval");
    if (interval && *interval != "1") {
      return std::nullopt;
    }
  } else if (const std::optional<std::string_view> by_week =
                 ElementText(*trigger, "ScheduleByWeek")) {
    const std::optional<std::string_view> interval = ElementText(*by_week, "WeeksInterval");
    const std::optional<std::string_view> days = ElementText(*by_week, "DaysOfWeek");
    if ((interval && *interval != "1") || !days) {
      return std::nullopt;
    }
    // Days are gathered in kDayElements order, so Weekdays comes out ascending whatever order the
    // XML lists them in.
    for (std::size_t day = 0; day < kDayElements.size(); ++day) {
      if (HasElement(*days, kDayElements[day])) {
        run.When.Weekdays.push_back(static_cast<int>(day) + 1);
      }
    }
    if (run.When.Weekdays.empty()) {
      return std::nullopt;
    }
    if (run.When.Weekdays.size() == kDayElements.size()) {
      run.When.Weekdays.clear();  // every day, as "daily" is written
    }
  } else {
    return std::nullopt;
  }
  const std::optional<std::string_view> exec = ElementText(xml, "Exec");
  const std::optional<std::string_view> command =
      exec ? ElementText(*exec, "Command") : std::nullopt;
  std::optional<std::string> program = command ? XmlUnescaped(*command) : std::nullopt;
  // A Command that fails to unescape or is empty rejects the task.
  if (!program || program->empty()) {
    return std::nullopt;
  }
  // The scheduler may keep a program path in quotes.
  if (program->size() >= 2 && program->front() == '"' && program->back() == '"') {
    *program = program->substr(1, program->size() - 2);
  }
  run.Program = *program;
  // An Arguments element that fails to unescape rejects the task; with no Arguments element the
  // list stays empty and the check below rejects it.
  if (const std::optional<std::string_view> arguments = ElementText(*exec, "Arguments")) {
    const std::optional<std::string> line = XmlUnescaped(*arguments);
    if (!line) {
      return std::nullopt;
    }
    run.Arguments = SplitWindowsCommandLine(*line);
  }
  // The task must start the run by its own name: a task mirava-2 whose arguments begin
  // "--scheduled mirava-3" is not read as a run.
  if (run.Arguments.size() < 2 || run.Arguments[0] != "--scheduled" ||
      run.Arguments[1] != name) {
    return std::nullopt;
  }
  return run;
}

std::string WindowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) {
      line += ' ';
    }
    // Arguments are joined by one blank; one with no blank or quote goes as it is, any other, the
    // empty one included, is put in quotes so it stays one argument, an empty one becoming a bare
    // pair of quotes.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are literal except before a quote: those are doubled, and so are the ones
    // before the closing quote.
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Backslashes before a quote are doubled and one more escapes the quote: the argument a\"b
        // is written with three backslashes before its quote.
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

// Reads what WindowsCommandLine writes: blanks outside quotes separate arguments, quotes switch
// quoting and are dropped, and backslashes matter only before a quote.
std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  for (;;) {
    // Leading blanks are skipped and reaching the end here ends the list, so trailing blanks add
    // no empty argument while a bare pair of quotes still yields one.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
      ++at;
    }
    if (at >= line.size()) {
      return arguments;
    }
    std::string argument;
    bool quoted = false;
    while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
      if (line[at] == '\\') {
        std::size_t backslashes = 0;
        while (at < line.size() && line[at] == '\\') {
          ++backslashes;
          ++at;
        }
        // 2n backslashes before a quote give n backslashes and leave the quote to switch quoting;
        // 2n+1 give n and a literal quote, so three then a quote yield one backslash and a quote.
        if (at < line.size() && line[at] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
            ++at;
          }
        } else {
          argument.append(backslashes, '\\');
        }
        continue;
      }
      if (line[at] == '"') {
        if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
          argument += '"';  // "" inside quotes: a quote, as the C runtime reads it
          at += 2;
          continue;
        }
        // A lone quote opens quoting outside quotes and closes it inside; it is never kept in the
        // argument.
        quoted = !quoted;
        ++at;
        continue;
      }
      argument += line[at++];
    }
    arguments.push_back(std::move(argument));
  }
}

}  // namespace mirava::schedule
