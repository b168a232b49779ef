#pragma once
// Where the pool loop's addresses come from: the selection's city × category jobs, then the pages
// their readers queue, with the decisions about organizations the base already knows. The loop
// asks only this interface, so a source shared by several copies of the program can take the
// place of the run's own (LocalJobSource) without a change to the loop. Coordinator thread only.
#include <optional>
#include <string>

#include "analysis/category_by_url.h"
#include "analysis/result_row.h"

namespace mirava::engine {

class IJobSource {
 public:
  virtual ~IJobSource() = default;

  // A new run: its jobs queued and recorded. True when selected items without an address were
  // left out.
  virtual bool Begin() = 0;

  // Passes over the organizations at the front of the queue that the run leaves alone (known to
  // the base, under "only new"): no request and no wait for them. Returns how many.
  virtual int PassOverKnown() = 0;
  // The next address to fetch, taken off the queue; none while nothing is queued.
  virtual std::optional<std::string> Next() = 0;
  // An address Next gave that cannot be started now: it is the next one again.
  virtual void GiveBack(std::string address) = 0;
  // An address a page's reader found: queued unless the run has had it before (letter case
  // ignored). True when it is new to the run.
  virtual bool Offer(const std::string& address) = 0;
  // Nothing left to take.
  virtual bool Empty() = 0;
  // How many addresses the run has to fetch in all, fetched ones included: the progress bar's
  // maximum.
  virtual int Known() const = 0;
  // The category line of every queued organization page, which the readers read and add to.
  virtual analysis::CategoryByUrl& Categories() = 0;
  // Whether a row just read belongs to an organization the run leaves to the base alone: one
  // fetched again only to bring its values up to date, or, under "only new", any organization
  // the base knew, however its page was reached. Such a row gets no line in the results file.
  virtual bool KnownOrganization(const analysis::RowRecord& row) = 0;
  // The page queued as `address` is read: what was decided for it is forgotten.
  virtual void PageDone(const std::string& address) = 0;
};

}  // namespace mirava::engine
