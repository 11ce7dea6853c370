// The job record and the inline runner of queued reconstruction jobs.

#include <utility>

#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

Job Job::skip(u64 mb_x, u64 mb_y, i32 mvx, i32 mvy) {
  Job j;
  j.kind = 0;
  j.mb_x = mb_x;
  j.mb_y = mb_y;
  j.mvx = mvx;
  j.mvy = mvy;
  return j;
}

Job Job::inter_residual(std::unique_ptr<InterResidualMb> payload) {
  Job j;
  j.kind = 1;
  j.residual = Box<InterResidualMb>(std::move(payload));
  return j;
}

Job Job::b_residual_mb(std::unique_ptr<BResidualMb> payload) {
  Job j;
  j.kind = 2;
  j.b_residual = Box<BResidualMb>(std::move(payload));
  return j;
}

Job Job::b_pred(std::vector<PredJob> parts, u64 mb_x, u64 mb_y) {
  Job j;
  j.kind = 3;
  j.parts = std::move(parts);
  j.mb_x = mb_x;
  j.mb_y = mb_y;
  return j;
}

Job Job::inter_pred(std::unique_ptr<InterPredMb> payload) {
  Job j;
  j.kind = 4;
  j.pred = Box<InterPredMb>(std::move(payload));
  return j;
}

void Job::drop() {
  residual.p.reset();
  b_residual.p.reset();
  std::vector<PredJob>().swap(parts);
  pred.p.reset();
}

}  // namespace tovrane::mb16
