/*
 * Counts harvested pages as recognised or not, and returns an alarm text once unrecognised pages
 * pile up, either overall or within one kind (organization pages or listing pages). Count keeps
 * the streaks, StartAfresh clears them after an alarm, and UnrecognisedPagesText builds the
 * message.
 */
#include "engine/recognition_watch.h"

namespace mirava::engine {

RecognitionWatch::RecognitionWatch(int limit) : limit_(limit) {}

std::optional<std::string> RecognitionWatch::Count(bool recognised, bool fetched_as_organization,
                                                   const std::string& url) {
  // A reference to the streak of this page's kind, so the increment or reset below touches only
  // that kind.
  int& kind_streak = fetched_as_organization ? organization_streak_ : listing_streak_;
  if (recognised) {
    ++recognised_;
    // A recognised page clears the overall run but only its own kind's streak, so the other kind
    // keeps counting.
    in_a_row_ = 0;
    organizations_in_a_row_ = 0;
    kind_streak = 0;
    return std::nullopt;
  }
  ++unrecognised_;
  ++in_a_row_;
  ++kind_streak;
  if (fetched_as_organization) {
    ++organizations_in_a_row_;
  }
  if (limit_ <= 0) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (in_a_row_ >= limit_) {
    text = UnrecognisedPagesText(in_a_row_, organizations_in_a_row_, url);
  } else if (kind_streak >= limit_) {
    // A kind streak is reported as all organizations or all listings, depending on the page's
    // kind.
    text = UnrecognisedPagesText(kind_streak, fetched_as_organization ? kind_streak : 0, url);
  }
  if (text) {
    StartAfresh();
  }
  return text;
}

void RecognitionWatch::StartAfresh() {
  in_a_row_ = 0;
  organizations_in_a_row_ = 0;
  organization_streak_ = 0;
  listing_streak_ = 0;
}

std::string UnrecognisedPagesText(int in_a_row, int organizations, const std::string& last_url) {
  // Example: 5 in a row with 2 organizations gives 3 listings. The mixed wording is used only when
  // both counts are nonzero.
  const int listings = in_a_row - organizations;
  std::string kinds;
  if (listings == 0) {
    kinds = "страницы организаций";
  } else if (organizations == 0) {
    kinds = "страницы списков организаций";
  } else {
    kinds = "страниц организаций " + std::to_string(organizations) + ", страниц списков " +
            std::to_string(listings);
  }
  return "Страницы сайта перестали распознаваться: " + std::to_string(in_a_row) + " подряд (" +
         kinds + "), последняя: " + last_url +
         ". Возможно, сайт изменил страницы или показывает проверку «я не робот».";
}

}  // namespace mirava::engine
