#include "cpu/cpu.h"

#include "mem.h"

namespace tovrane {

const char* exception_name(Exception e) {
  switch (e) {
    case Exception::AdEL: return "AdEL";
    case Exception::AdES: return "AdES";
    case Exception::Ri: return "Ri";
    case Exception::Ov: return "Ov";
    case Exception::CpU: return "CpU";
    case Exception::Trap: return "Trap";
  }
  return "?";
}

}  // namespace tovrane
