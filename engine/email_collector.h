#pragma once
// The run's search for e-mail addresses on organizations' own sites: a pool of its own, apart
// from the directory's workers, their pacing and their named lock, so the directory's crawl is
// never held up by a slow site. Each site is searched once a run, one request at a time; every
// organization that names it gets the answer.
//
// Threads: the coordinator asks and takes answers; up to `Threads` searchers, started as sites
// come, take sites off the queue. One mutex guards the queue, the sites and the answers. Stop
// ends every search within timings::kStopPoll; the destructor stops and waits for the searchers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/email_search.h"
#include "engine/proxy_list.h"
#include "platform/thread.h"

namespace mirava::engine {

struct EmailAnswer {
  std::uint64_t Ticket = 0;
  std::string Emails;  // as the row's e-mail column holds them
  bool Found = false;
  // "E-mail с сайта <site>: найдено 2", "...: не найдено" or "...: <why nothing was read>".
  std::string LogText;
};

class EmailCollector {
 public:
  struct Settings {
    int Threads = timings::kSiteThreads;
    SiteFetchSettings Fetch;
    // Through a proxy: the run's entries, taken in turn, one per site.
    std::shared_ptr<const ProxyList> Proxies;
    // The directory's own sites (their keys), which are never searched as an organization's.
    std::vector<std::string> DirectorySites;
  };

  explicit EmailCollector(Settings settings);
  ~EmailCollector();
  EmailCollector(const EmailCollector&) = delete;
  EmailCollector& operator=(const EmailCollector&) = delete;

  // Asks for the e-mails of the site `site_value` names, on behalf of `ticket`. False when the
  // value names no site to search: nothing will be answered for it. Coordinator thread.
  // Throws platform::SystemError when the system refuses a searcher's thread.
  bool Ask(std::uint64_t ticket, const std::string& site_value, bool use_proxy);
  // The answers since the last call, in the order the searches ended.
  std::vector<EmailAnswer> TakeAnswers();
  // Nothing asked is unanswered or untaken.
  bool Idle() const;
  void Stop();

 private:
  // What a site's search found, for every organization that names the site.
  struct Outcome {
    std::vector<std::string> Emails;
    std::optional<std::string> Failure;
  };
  struct Site {
    OrganizationSite Address;
    ProxySettings Proxy;
    std::optional<Outcome> Found;                                // none while it is searched
    std::vector<std::pair<std::uint64_t, std::string>> Waiting;  // ticket, the "Сайт" value
  };

  void SearchLoop();
  // Under the lock.
  void Answer(std::uint64_t ticket, const std::string& site_value, const Outcome& outcome);
  void AnswerWaiting(Site& site);

  const Settings settings_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable queue_changed_;
  std::unordered_map<std::string, Site> sites_;  // by OrganizationSite::Key
  std::deque<std::string> queue_;                // keys to search
  std::vector<EmailAnswer> answers_;
  std::size_t unanswered_ = 0;  // tickets asked and not yet answered
  int idle_searchers_ = 0;
  std::size_t next_proxy_ = 0;
  std::vector<std::unique_ptr<platform::Thread>> searchers_;
};

// "E-mail с сайтов: найдены у 12 организаций из 30, чьи сайты проверены".
inline constexpr std::string_view kEmailSummaryPrefix = "E-mail с сайтов: ";
std::string EmailSummaryText(long long with_email, long long searched);

}  // namespace mirava::engine
