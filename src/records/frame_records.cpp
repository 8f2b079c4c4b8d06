/*
 * Converts one history entry, dropping the error text so failure becomes nullopt.
 */
#include "records/frame_records.h"

namespace ostrel {

std::optional<FrameOp> frame_op_from_value(const records::Value& v) {
  auto op = records::from_value<FrameOp>(v);
  if (!op.ok()) return std::nullopt;
  return std::move(op).value();
}

}  // namespace ostrel
