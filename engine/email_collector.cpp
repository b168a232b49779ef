/*
 * Deduplicates organizations' sites by key and hands each new one to a pool of searcher threads
 * that grows on demand. Ask records the ticket under its site and queues new sites. SearchLoop
 * searches a site without holding the lock, then answers every ticket waiting on it, and
 * TakeAnswers hands the answers to the coordinator. unanswered_ counts tickets from Ask until
 * their answer is taken, which is what Idle reports.
 */
#include "engine/email_collector.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "analysis/email_addresses.h"

namespace mirava::engine {

EmailCollector::EmailCollector(Settings settings) : settings_(std::move(settings)) {}

EmailCollector::~EmailCollector() {
  Stop();
  // Each searcher's Thread joins it; searchers look at the stop flag often.
  searchers_.clear();
}

void EmailCollector::Stop() {
  {
    // Setting the flag under the mutex means a searcher between its predicate check and its wait
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> guard(mutex_);
    stop_.store(true);
  }
  queue_changed_.notify_all();
}

bool EmailCollector::Ask(std::uint64_t ticket, const std::string& site_value, bool use_proxy) {
  std::optional<OrganizationSite> address =
      OrganizationSiteOf(site_value, settings_.DirectorySites);
  if (!address) {
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted before any answer, since a known site may be answered at once below; TakeAnswers
  // subtracts it again.
  ++unanswered_;
  auto [entry, added] = sites_.try_emplace(address->Key);
  Site& site = entry->second;
  // A known site is never searched twice in a run: a later ticket takes the stored outcome at
  // once, or waits while the search is still going.
  if (!added) {
    if (site.Found) {
      Answer(ticket, site_value, *site.Found);
    } else {
      site.Waiting.emplace_back(ticket, site_value);
    }
    return true;
  }
  site.Address = std::move(*address);
  site.Waiting.emplace_back(ticket, site_value);
  if (use_proxy) {
    const ProxyList& proxies = *settings_.Proxies;
    if (proxies.empty()) {
      // Never from the operator's own address when he asked for proxies.
      site.Found = Outcome{{}, "прокси не заданы, сайт не запрашивался"};
      AnswerWaiting(site);
      return true;
    }
    // Proxies rotate per new site: with three entries, the first four sites go through entries 0,
    // 1, 2 and 0.
    ApplyProxy(site.Proxy, proxies[next_proxy_++ % proxies.size()]);
  }
  queue_.push_back(entry->first);
  // Another searcher starts only when queued sites outnumber idle searchers and the pool is below
  // Threads; one idle searcher and one queued site start none.
  const bool start_searcher = idle_searchers_ < static_cast<int>(queue_.size()) &&
                              static_cast<int>(searchers_.size()) < settings_.Threads;
  lock.unlock();
  queue_changed_.notify_one();
  if (start_searcher) {
    auto searcher = std::make_unique<platform::Thread>();
    searcher->Start([this] { SearchLoop(); });
    searchers_.push_back(std::move(searcher));
  }
  return true;
}

std::vector<EmailAnswer> EmailCollector::TakeAnswers() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Each answer stands for one ticket, so Idle stays false until the coordinator has taken every
  // answer.
  unanswered_ -= answers_.size();
  return std::exchange(answers_, {});
}

bool EmailCollector::Idle() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return unanswered_ == 0;
}

void EmailCollector::SearchLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Counts searchers in this wait, which Ask weighs against the queue before starting another.
    ++idle_searchers_;
    queue_changed_.wait(lock, [this] { return stop_.load() || !queue_.empty(); });
    --idle_searchers_;
    if (stop_.load()) {
      return;
    }
    const std::string key = std::move(queue_.front());
    queue_.pop_front();
    // Nodes of the map never move and entries are never removed, so the reference holds.
    Site& site = sites_.at(key);
    const OrganizationSite address = site.Address;
    const ProxySettings proxy = site.Proxy;
    // Address and proxy are copied so the search runs unlocked; tickets for the same site
    // meanwhile join Waiting.
    lock.unlock();
    EmailSearchResult result;
    try {
      result = SearchSiteForEmails(address, proxy, stop_, settings_.Fetch);
    } catch (const std::exception& error) {
      // Out of memory, or the HTTP library refused a handle: the site's answer, not the run's end.
      result.Failure = error.what();
    }
    lock.lock();
    // A stopped search leaves Found empty and its waiters unanswered, so Idle stays false after a
    // stop.
    if (result.Stopped || stop_.load()) {
      return;
    }
    site.Found = Outcome{std::move(result.Emails), std::move(result.Failure)};
    AnswerWaiting(site);
  }
}

void EmailCollector::AnswerWaiting(Site& site) {
  for (const auto& [ticket, value] : site.Waiting) {
    Answer(ticket, value, *site.Found);
  }
  site.Waiting.clear();
}

void EmailCollector::Answer(std::uint64_t ticket, const std::string& site_value,
                            const Outcome& outcome) {
  EmailAnswer answer;
  answer.Ticket = ticket;
  answer.Emails = analysis::JoinEmailAddresses(outcome.Emails);
  // Found whenever at least one address was read, even if a failure was also recorded; the failure
  // text is shown only when none was.
  answer.Found = !outcome.Emails.empty();
  answer.LogText = "E-mail с сайта " + site_value + ": ";
  if (answer.Found) {
    answer.LogText +=
        "найдено " + std::to_string(std::min(outcome.Emails.size(), analysis::kMaxEmailsPerRow));
  } else if (outcome.Failure) {
    answer.LogText += *outcome.Failure;
  } else {
    answer.LogText += "не найдено";
  }
  answers_.push_back(std::move(answer));
}

std::string EmailSummaryText(long long with_email, long long searched) {
  return std::string(kEmailSummaryPrefix) + "найдены у " + std::to_string(with_email) +
         " организаций из " + std::to_string(searched) + ", чьи сайты проверены";
}

}  // namespace mirava::engine
