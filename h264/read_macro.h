#pragma once
// Reads into a local, failing the enclosing parse with code 0 when the RBSP ends. Internal to the parsers.

#define H264_READ(var, expr)                        \
  auto var##_opt_ = (expr);                         \
  if (!var##_opt_) return DecodeError::malformed(); \
  auto var = *var##_opt_
