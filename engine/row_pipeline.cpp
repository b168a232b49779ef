/*
 * Takes each row read from a page to the results file and the base. When the run collects e-mails,
 * the row first waits for the collector's answer under a numbered ticket. Take registers a waiting
 * row twice: by ticket, and in a count per queued address. DeliverAnswers moves the collector's
 * answers into a queue, matches each one to its row by ticket, fills in the e-mail and writes the
 * row. Once an address has no rows left waiting, the recorder is told its page is finished.
 */
#include "engine/row_pipeline.h"

#include <utility>
#include <vector>

#include "engine/error_message.h"
#include "engine/site_address.h"

namespace mirava::engine {

RowPipeline::RowPipeline(RunFiles& files, RunEventChannel& channel)
    : files_(files), channel_(channel) {}

RowPipeline::~RowPipeline() = default;

void RowPipeline::SearchEmails(EmailCollector::Settings settings) {
  emails_ = std::make_unique<EmailCollector>(std::move(settings));
}

bool RowPipeline::Take(analysis::RowRecord row, bool base_only, bool use_proxy) {
  // A run without the e-mail column never makes a row wait.
  if (!files_.Columns().WithEmail()) {
    Write(std::move(row), base_only);
    return false;
  }
  if (emails_) {
    // Tickets start at 1 and grow by one per ask, so every waiting row has its own key.
    const std::uint64_t ticket = ++next_ticket_;
    bool asked = false;
    try {
      asked = emails_->Ask(ticket, row.Row[analysis::kWebSiteColumn], use_proxy);
    } catch (...) {
      // The row is not lost for it: it goes without its e-mails.
      channel_.Line("Ошибка при поиске e-mail для " + row.QueuedAddress + ": " +
                    CurrentErrorMessage());
    }
    if (asked) {
      // The count per address drops to 0 only after all of that address's waiting rows have been
      // written.
      ++waiting_per_address_[row.QueuedAddress];
      waiting_rows_.emplace(ticket, WaitingRow{std::move(row), base_only});
      return true;
    }
  }
  // A row that is not waiting gets an empty e-mail value. This covers three cases: there is no
  // collector, Ask returned false, or Ask threw.
  row.Email = std::string();
  Write(std::move(row), base_only);
  return false;
}

void RowPipeline::Write(analysis::RowRecord row, bool base_only) {
  if (files_.Recorder().RowWrittenBefore(row)) {
    return;  // a continued run's page whose row made it to the file before the interruption
  }
  RunBase* base = files_.Base();
  if (base_only) {
    if (base != nullptr) {
      base->RowRefreshed(std::move(row));  // a known organization: not a row of this run
    }
    return;
  }
  // rows_written_ and the base advance only after WriteLine returns, so a refused row is counted
  // nowhere.
  files_.Results()->WriteLine(files_.Columns().Line(row));
  ++rows_written_;
  if (base != nullptr) {
    base->RowWritten(std::move(row));
  }
}

bool RowPipeline::DeliverAnswers() {
  if (!emails_) {
    return false;
  }
  // Answers are moved into answers_ first, so those left unprocessed when a Write throws are still
  // there on the next call.
  for (EmailAnswer& answer : emails_->TakeAnswers()) {
    answers_.push_back(std::move(answer));
  }
  bool delivered = false;
  while (!answers_.empty()) {
    const EmailAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    const auto found = waiting_rows_.find(answer.Ticket);
    // An answer whose ticket has no waiting row is dropped.
    if (found == waiting_rows_.end()) {
      continue;
    }
    WaitingRow waiting = std::move(found->second);
    waiting_rows_.erase(found);
    channel_.Line(answer.LogText);
    ++sites_searched_;
    if (answer.Found) {
      ++rows_with_email_;
    }
    // The address is copied because the row is moved into Write below, while the recorder still
    // needs it.
    const std::string address = waiting.Row.QueuedAddress;
    if (--waiting_per_address_[address] == 0) {
      waiting_per_address_.erase(address);
    }
    delivered = true;
    waiting.Row.Email = analysis::FieldValue(answer.Emails);
    // A row the file refuses ends here; its page was not recorded finished, so a continued run
    // fetches it again.
    Write(std::move(waiting.Row), waiting.BaseOnly);
    // This runs only after Write has returned. If the write throws, the page is never marked
    // finished.
    if (!waiting_per_address_.contains(address)) {
      files_.Recorder().RowDelivered(address);
    }
  }
  return delivered;
}

void RowPipeline::StopSearches() {
  if (emails_) {
    emails_->Stop();
  }
}

std::optional<std::string> RowPipeline::EmailCountsText() const {
  if (!files_.Columns().WithEmail()) {
    return std::nullopt;
  }
  return EmailSummaryText(rows_with_email_, sites_searched_);
}

EmailCollector::Settings EmailSearchSettings(const RunRequest& request,
                                             const RunEnvironment& environment,
                                             std::shared_ptr<const ProxyList> proxies) {
  EmailCollector::Settings settings;
  settings.Threads = environment.SiteThreads;
  settings.Fetch = environment.SiteFetch;
  settings.Proxies = std::move(proxies);
  for (const std::optional<std::string>& city : request.Cities) {
    if (city) {
      // Only cities whose address names a directory site add a site; empty entries are skipped.
      if (std::optional<OrganizationSite> directory = OrganizationSiteOf(*city, {})) {
        settings.DirectorySites.push_back(std::move(directory->Key));
      }
    }
  }
  return settings;
}

}  // namespace mirava::engine
