// The disc reader over CHD images: DVD-style images of 2048-byte sectors, or CD images of 2448-byte
// frames whose user data sits at an offset that track 1's type gives. Sequential runs announced by
// `prefetch` are decoded ahead a window of hunks at a time, in parallel.
#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "base/fmt.h"
#include "base/processors.h"
#include "core/image/chd.h"
#include "core/pool.h"

namespace tovrane {
namespace chd {
namespace {

// An unsigned 32-bit decimal number: an optional '+', then digits only.
std::optional<u32> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  u64 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<u64>(c - '0');
    if (v > 0xffffffff) return std::nullopt;
  }
  return static_cast<u32>(v);
}

// An optional text in debug form: None, or Some("...") with the text escaped.
std::string debug_text(const std::optional<std::string>& v) {
  return v ? "Some(\"" + fmt::escaped(*v) + "\")" : "None";
}

// Where the 2048 user bytes lie in a frame of each data track type.
std::optional<u64> data_offset_of(const std::optional<std::string>& type) {
  if (!type) return std::nullopt;
  if (*type == "MODE1" || *type == "MODE2_FORM1") return 0;
  if (*type == "MODE1_RAW") return 16;
  if (*type == "MODE2_RAW") return 24;
  return std::nullopt;
}

}  // namespace

void decompress_hunks(WindowWork& work) {
  struct Owned {
    u32 tag;
    std::size_t size;
    std::unique_ptr<Decompressor> codec;
  };
  thread_local std::vector<Owned> mine;
  for (;;) {
    std::size_t j;
    {
      std::lock_guard<std::mutex> guard(work.lock);
      if (work.next >= work.jobs.size()) return;
      j = work.next++;
    }
    const HunkJob& job = work.jobs[j];
    std::span<u8> slice = work.window.subspan(j * work.hunk_bytes, work.hunk_bytes);
    const std::vector<u8>& src = work.slots[j];
    bool ok = true;
    if (job.kind == HunkJob::Stored) {
      std::memcpy(slice.data(), src.data(), slice.size());
    } else if (job.kind == HunkJob::Compressed) {
      const u32 tag = work.codec_tags[job.codec];
      auto it = std::find_if(mine.begin(), mine.end(),
                             [&](const Owned& o) { return o.tag == tag && o.size == slice.size(); });
      if (it == mine.end()) {
        if (auto codec = make_decompressor(tag, work.hunk_bytes)) {
          mine.push_back({tag, slice.size(), std::move(codec)});
          it = mine.end() - 1;
        }
      }
      ok = it != mine.end() && it->codec->decompress(src, slice);
    } else {
      continue;
    }
    // The checksum turns damage that still decodes into a failure instead of wrong sectors.
    if (!ok || crc16(slice) != job.crc) work.failed.store(true);
  }
}

}  // namespace chd

ChdReader::ChdReader(chd::Chd chd, u32 sector_count, u64 data_offset)
    : chd_(std::move(chd)),
      sector_count_(sector_count),
      unit_bytes_(chd_.header().unit_bytes),
      data_offset_(data_offset),
      units_per_hunk_(chd_.header().hunk_bytes / chd_.header().unit_bytes),
      hunk_buf_(chd_.header().hunk_bytes),
      processors_(static_cast<unsigned>(usable_processors())) {
  if (chd_.header().version == 5) codec_tags_ = chd_.header().codecs;
}

ChdReader::~ChdReader() = default;

std::size_t ChdReader::pool_workers() const {
  return pool_ ? pool_->worker_count() : 0;
}

std::unique_ptr<ChdReader> ChdReader::open(std::unique_ptr<HostFile> file) {
  auto chd = [&] {
    try {
      return chd::Chd::open(std::move(file));
    } catch (const Error& e) {
      throw Error("CHD: " + e.text());
    }
  }();
  const chd::Header& h = chd.header();
  if (h.unit_bytes == 0 || h.hunk_bytes % h.unit_bytes != 0) {
    throw Error("CHD: unit " + std::to_string(h.unit_bytes) + " bytes does not divide the hunk (" +
                std::to_string(h.hunk_bytes) + ")");
  }
  if (h.unit_bytes == 2048) {
    const u32 sectors = static_cast<u32>(std::min<u64>(h.logical_bytes >> 11, 0xffffffff));
    return std::unique_ptr<ChdReader>(new ChdReader(std::move(chd), sectors, 0));
  }
  if (h.unit_bytes != chd::kCdFrameBytes) {
    throw Error("CHD: unit of " + std::to_string(h.unit_bytes) +
                " bytes is neither a DVD sector nor a CD frame");
  }
  std::optional<std::string> track;
  try {
    for (const chd::MetaEntry& m : chd.metadata()) {
      const std::vector<u8> value = chd.read_metadata(m);
      if (m.tag != chd::make_tag("CHTR") && m.tag != chd::make_tag("CHT2")) continue;
      std::string text = chd::metadata_text(value);
      const auto tokens = chd::split_white_space(text);
      if (std::find(tokens.begin(), tokens.end(), "TRACK:1") != tokens.end()) track = std::move(text);
    }
  } catch (const Error& e) {
    throw Error("CHD: " + e.text());
  }
  if (!track) throw Error("CHD: no track 1 metadata");
  const auto frames_text = chd::metadata_value(*track, "FRAMES");
  const auto frames = frames_text ? chd::parse_u32(*frames_text) : std::nullopt;
  if (!frames) throw Error("CHD: " + *track);
  const auto type = chd::metadata_value(*track, "TYPE");
  const auto offset = chd::data_offset_of(type);
  if (!offset) throw Error("CHD: track 1 is " + chd::debug_text(type) + ", not a data track");
  return std::unique_ptr<ChdReader>(new ChdReader(std::move(chd), *frames, *offset));
}

void ChdReader::prefetch(u32 first, u32 count) {
  hint_.reset();
  if (count == 0 || !codec_tags_ || first >= sector_count_) return;
  const u32 last = static_cast<u32>(std::min<u64>(sector_count_ - 1, u64{first} + count - 1));
  const u32 first_hunk = static_cast<u32>(first / units_per_hunk_);
  const u32 last_hunk = static_cast<u32>(last / units_per_hunk_);
  if (last_hunk - first_hunk >= kMinWindowHunks - 1) hint_ = {first_hunk, last_hunk};
}

bool ChdReader::read_sector(u32 n, SectorBuf out) {
  if (n >= sector_count_) return false;
  const u32 t = static_cast<u32>(n / units_per_hunk_);
  const u64 pos = (n % units_per_hunk_) * unit_bytes_ + data_offset_;
  const bool in_window = t >= window_first_ && t - window_first_ < window_len_;
  if (hint_ && t <= hint_->second && !in_window && hint_->second - t + 1 >= kMinWindowHunks) {
    build_window(t, hint_->second);
  }
  if (t >= window_first_ && t - window_first_ < window_len_) {
    std::memcpy(out.data(), &window_buf_[u64{t - window_first_} * hunk_buf_.size() + pos], SECTOR_SIZE);
    return true;
  }
  // The cache holds a source hunk, so the copies of one hunk (a disc's runs of blank hunks) decode it once.
  u32 source;
  try {
    source = chd_.source_of(t);
    if (hunk_cached_ != source) {
      hunk_cached_.reset();
      chd_.read_hunk(source, hunk_buf_, scratch_);
      hunk_cached_ = source;
    }
  } catch (const Error&) {
    return false;
  }
  std::memcpy(out.data(), &hunk_buf_[pos], SECTOR_SIZE);
  return true;
}

void ChdReader::build_window(u32 t, u32 last) {
  const u32 count = std::min(last - t + 1, kWindowHunks);
  window_len_ = 0;
  if (!codec_tags_) return;
  if (fill_window(t, count)) {
    window_first_ = t;
    window_len_ = count;
  }
}

// Reads the window's compressed bytes in hunk order, decodes them in parallel, then reads the hunks the
// parallel step leaves to the serial path. False abandons the window.
bool ChdReader::fill_window(u32 t, u32 count) {
  const chd::Header& h = chd_.header();
  slot_bufs_.resize(count);
  jobs_.assign(count, {});
  for (u32 j = 0; j < count; ++j) {
    const u32 w = t + j;
    if (w >= h.hunk_count) return false;
    if (!chd_.map_compressed()) continue;
    const chd::MapEntry e = chd_.entry(w);
    if (e.kind > chd::kMapStored) continue;
    // A compressed hunk is never larger than the hunk itself; a stored one is exactly its size.
    if (e.kind == chd::kMapStored ? e.length != h.hunk_bytes : e.length > h.hunk_bytes) return false;
    jobs_[j] = {e.kind == chd::kMapStored ? chd::HunkJob::Stored : chd::HunkJob::Compressed, e.kind, e.crc};
    slot_bufs_[j].resize(e.length);
    if (!chd_.read_at(e.offset, slot_bufs_[j])) return false;
  }
  window_buf_.resize(std::size_t{count} * h.hunk_bytes);

  chd::WindowWork work;
  work.jobs = jobs_;
  work.slots = std::span(slot_bufs_).first(count);
  work.codec_tags = *codec_tags_;
  work.window = window_buf_;
  work.hunk_bytes = h.hunk_bytes;
  auto job = [&work] { chd::decompress_hunks(work); };
  if (!pool_ && processors_ > 1) pool_ = std::make_unique<GePool>(std::min(processors_ - 1, 5u));
  try {
    if (pool_) {
      pool_->run(job);
    } else {
      job();
    }
  } catch (const std::exception&) {
    return false;
  }
  if (work.failed.load()) return false;

  // Copies take the bytes of their source from the window or the cached hunk when either holds them; a
  // source from before the window decoded here becomes the cached hunk for the copies still to come.
  auto slot = [&](u32 j) {
    return std::span(window_buf_).subspan(std::size_t{j} * h.hunk_bytes, h.hunk_bytes);
  };
  for (u32 j = 0; j < count; ++j) {
    if (jobs_[j].kind != chd::HunkJob::Serial) continue;
    try {
      const u32 source = chd_.source_of(t + j);
      if (source >= t && source < t + j) {
        std::memcpy(slot(j).data(), slot(source - t).data(), h.hunk_bytes);
      } else if (hunk_cached_ == source) {
        std::memcpy(slot(j).data(), hunk_buf_.data(), h.hunk_bytes);
      } else {
        chd_.read_hunk(source, slot(j), scratch_);
        if (source != t + j) {
          std::memcpy(hunk_buf_.data(), slot(j).data(), h.hunk_bytes);
          hunk_cached_ = source;
        }
      }
    } catch (const Error&) {
      return false;
    }
  }
  return true;
}

}  // namespace tovrane
