#include "walk_choice.h"

#include <atomic>

namespace quarvel {
namespace {

std::atomic<bool> fast_walks{true};

}  // namespace

walk off_paper_walk(const pcx_plan& plan, run_filter filter) {
  const int bits = plan.layout.bits_per_pixel;
  const int largest = (1 << bits) - 1;
  const bool units = plan.run_length() && plan.layout.planes == 1 &&
                     (bits == 8 || (filter.merge_gap == any_gap && filter.skip <= largest));
  return units ? walk::units_off_paper : walk::rows_off_paper;
}

chosen_walk choose_walk(const pcx_plan& plan, bool classes, paper_walk paper, pass step, run_filter wanted) {
  if (classes || paper == paper_walk::every_unit) return {walk::plain, {}};
  const pcx_layout layout = plan.layout;
  if (layout.planes == 1) {
    if (!plan.run_length() && layout.bits_per_pixel == 8 && plan.width() > 0 && plan.height() > 0) {
      return {walk::in_place, {}};
    }
    if (plan.run_length() && step == pass::marking) return {walk::units_by_offsets, {}};
  }
  // A gap of -1, where a box holds no pixel, merges nothing: the filter gains too little there.
  if (wanted.skip < 0 || (wanted.merge_gap < 0 && paper != paper_walk::vector)) return {walk::plain, {}};
  return {off_paper_walk(plan, wanted), wanted};
}

bool fast_walks_on() { return fast_walks.load(std::memory_order_relaxed); }
void turn_fast_walks(bool on) { fast_walks.store(on, std::memory_order_relaxed); }

}  // namespace quarvel
