/*
 * Reads the [Settings] section of the settings file into StoredSettings and writes single keys
 * back through IniDocument, so the rest of the file survives a write. Reading turns a file error
 * into defaults, while writing reads, edits and replaces the whole file.
 */
#include "config/settings.h"

#include "analysis/text_encoding.h"
#include "config/ini_file.h"
#include "platform/file_access.h"

namespace mirava::config {

StoredSettings ReadSettings(const std::string& path) {
  StoredSettings settings;
  std::optional<std::string> bytes;
  try {
    bytes = platform::ReadFileIfPresent(path);
  } catch (const platform::FileError&) {
    return settings;
  }
  const IniDocument ini(bytes.value_or(std::string()));
  // Any value that is not an integer counts as unticked, so "yes" gives false.
  settings.UseProxy = ini.ReadInteger(kSettingsSection, kUseProxyKey, 0) != 0;
  // Threads is taken as read, with no range applied here.
  settings.Threads = ini.ReadInteger(kSettingsSection, kThreadsKey, 1);
  if (const auto text = ini.Value(kSettingsSection, kIntervalKey)) {
    settings.Interval = ParseInteger(*text);
  }
  if (const auto text = ini.Value(kSettingsSection, kUnrecognisedPagesLimitKey)) {
    if (const auto limit = ParseInteger(*text); limit && *limit >= 0) {
      settings.UnrecognisedPagesLimit = limit;
    }
  }
  if (const auto text = ini.Value(kSettingsSection, kOnlyNewKey)) {
    // A present value that is not an integer reads as off, while an absent key leaves OnlyNew
    // empty.
    settings.OnlyNew = ParseInteger(*text).value_or(0) != 0;
  }
  if (const auto text = ini.Value(kSettingsSection, kCollectEmailsKey)) {
    settings.CollectEmails = ParseInteger(*text).value_or(0) != 0;
  }
  if (const auto text = ini.Value(kSettingsSection, kRefreshDaysKey)) {
    if (const auto days = ParseInteger(*text); days && *days >= 0) {
      settings.RefreshDays = days;
    }
  }
  if (const auto text = ini.Value(kSettingsSection, kBaseKey)) {
    settings.Base = std::string(analysis::Trim(std::string_view(*text)));
  }
  return settings;
}

void WriteSetting(const std::string& path, std::string_view key, int value) {
  // The int form writes the decimal text, so -1 is stored as "-1".
  WriteSetting(path, key, std::to_string(value));
}

void WriteSetting(const std::string& path, std::string_view key, std::string_view value) {
  // A file that exists but cannot be read is never replaced: its other sections would be lost.
  IniDocument ini(platform::ReadFileIfPresent(path).value_or(std::string()));
  // Only this one key of [Settings] changes, and the new bytes then replace the file as a whole.
  ini.SetValue(kSettingsSection, key, std::string(value));
  platform::WriteFileAtomically(path, ini.Bytes());
}

}  // namespace mirava::config
