/*
 * Interprets the core's 16-bit instructions one at a time against a register file, a block of RAM
 * reached directly and a Bus for every other address. Run loops fetch and Execute until a fault, a
 * stop request or the cycle limit, and for a delayed branch runs the slot instruction before
 * moving the PC to the destination recorded by Delayed. Execute decodes each opcode by its top
 * nibble and updates registers, memory, the cycle count and the PC. Faults are latched once in
 * fault_ with PC and opcode, which FaultText turns into one line.
 */
#include "sim/sh2/sh2_core.h"

#include <cstdint>
#include <cstdio>

namespace tolvane::sim::sh2 {

namespace {

// Sign-extends an 8-bit field used as a displacement or immediate: 0xFE gives -2.
inline int32_t S8(uint32_t v) {
  return static_cast<int8_t>(v & 0xFF);
}
// Sign-extends the 12-bit BRA/BSR displacement: 0xFFE gives -2, 0x7FF stays 2047.
inline int32_t S12(uint32_t v) {
  return (v & 0x800) != 0 ? static_cast<int32_t>(v | 0xFFFFF000u) : static_cast<int32_t>(v);
}
// Sign-extend a loaded byte or word into a register value: Sx8(0x80) is 0xFFFFFF80, Sx16(0x7FFF)
// stays 0x7FFF.
inline uint32_t Sx8(uint32_t v) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
}
inline uint32_t Sx16(uint32_t v) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
}

}  // namespace

// ram points at ramSize bytes that appear at ramBase; accesses there skip the bus, everything else
// goes to bus_.
Core::Core(Bus& bus, uint8_t* ram, uint32_t ramBase, uint32_t ramSize)
    : bus_(bus), ram_(ram), ramBase_(ramBase), ramSize_(ramSize) {}

// Gives an empty string for any stop that is not one of these four, such as the cycle limit or a
// requested stop.
std::string Core::FaultText() const {
  char buf[160];
  switch (fault_) {
    case Stop::Illegal:
      std::snprintf(buf, sizeof buf, "illegal instruction %04X at PC %08X", faultOpcode_, faultPc_);
      break;
    case Stop::IllegalSlot:
      std::snprintf(buf, sizeof buf, "illegal slot instruction %04X at PC %08X", faultOpcode_,
                    faultPc_);
      break;
    case Stop::AddressError:
      std::snprintf(buf, sizeof buf, "address error at %08X by instruction %04X at PC %08X",
                    faultAddress_, faultOpcode_, faultPc_);
      break;
    case Stop::Sleep:
      std::snprintf(buf, sizeof buf, "SLEEP at PC %08X", faultPc_);
      break;
    default:
      return {};
  }
  return buf;
}

// Only the first fault is kept, so the report names where execution first went wrong; the faulting
// PC and opcode come from curPc_ and curOp_, set by Run before each Execute.
void Core::AddressError(uint32_t address) {
  if (fault_ != Stop::None) return;
  fault_ = Stop::AddressError;
  faultPc_ = curPc_;
  faultOpcode_ = curOp_;
  faultAddress_ = address;
}

void Core::Illegal(uint16_t op) {
  if (fault_ != Stop::None) return;
  fault_ = Stop::Illegal;
  faultPc_ = curPc_;
  faultOpcode_ = op;
}

// off is unsigned, so an address below ramBase wraps to a huge offset and fails the same single
// compare as one past the end; e.g. ramBase - 1 gives 0xFFFFFFFF.
uint8_t Core::Read8(uint32_t a) {
  const uint32_t off = a - ramBase_;
  if (off < ramSize_) return ram_[off];
  return static_cast<uint8_t>(bus_.Read(a, 1));
}

uint16_t Core::Read16(uint32_t a) {
  // A misaligned access latches an address error and yields 0; several instructions check fault_
  // after such a read so that a faulted instruction leaves their registers alone.
  if ((a & 1) != 0) {
    AddressError(a);
    return 0;
  }
  const uint32_t off = a - ramBase_;
  if (off < ramSize_) return static_cast<uint16_t>(ram_[off] << 8 | ram_[off + 1]);
  return static_cast<uint16_t>(bus_.Read(a, 2));
}

uint32_t Core::Read32(uint32_t a) {
  if ((a & 3) != 0) {
    AddressError(a);
    return 0;
  }
  const uint32_t off = a - ramBase_;
  if (off < ramSize_) {
    return static_cast<uint32_t>(ram_[off]) << 24 | static_cast<uint32_t>(ram_[off + 1]) << 16 |
           static_cast<uint32_t>(ram_[off + 2]) << 8 | ram_[off + 3];
  }
  return bus_.Read(a, 4);
}

void Core::Write8(uint32_t a, uint8_t v) {
  ++writes_;
  const uint32_t off = a - ramBase_;
  if (off < ramSize_) {
    ram_[off] = v;
    return;
  }
  bus_.Write(a, v, 1);
}

void Core::Write16(uint32_t a, uint16_t v) {
  if ((a & 1) != 0) {
    AddressError(a);
    return;
  }
  ++writes_;
  const uint32_t off = a - ramBase_;
  if (off < ramSize_) {
    ram_[off] = static_cast<uint8_t>(v >> 8);
    ram_[off + 1] = static_cast<uint8_t>(v);
    return;
  }
  bus_.Write(a, v, 2);
}

void Core::Write32(uint32_t a, uint32_t v) {
  if ((a & 3) != 0) {
    AddressError(a);
    return;
  }
  ++writes_;
  const uint32_t off = a - ramBase_;
  if (off < ramSize_) {
    ram_[off] = static_cast<uint8_t>(v >> 24);
    ram_[off + 1] = static_cast<uint8_t>(v >> 16);
    ram_[off + 2] = static_cast<uint8_t>(v >> 8);
    ram_[off + 3] = static_cast<uint8_t>(v);
    return;
  }
  bus_.Write(a, v, 4);
}

// An odd PC latches an address error and returns 0x0009, which Execute decodes as NOP, though Run
// stops before executing it.
uint16_t Core::Fetch(uint32_t a) {
  if ((a & 1) != 0) {
    AddressError(a);
    return 0x0009;
  }
  const uint32_t off = a - ramBase_;
  if (off < ramSize_) return static_cast<uint16_t>(ram_[off] << 8 | ram_[off + 1]);
  return static_cast<uint16_t>(bus_.Read(a, 2));
}

// cycleLimit is compared with the running total cycles_, so it is an absolute count across calls,
// not a budget for this call; stopRequested_ is cleared on entry and checked before each
// instruction.
Stop Core::Run(uint64_t cycleLimit) {
  stopRequested_ = false;
  while (fault_ == Stop::None) {
    if (stopRequested_) return Stop::Requested;
    if (cycles_ >= cycleLimit) return Stop::Limit;
    curPc_ = regs_.pc;
    curOp_ = Fetch(curPc_);
    // A faulted fetch is not executed; curPc_ still names the address that failed.
    if (fault_ != Stop::None) break;
    // Cleared so Execute's PC update and the check below react only to a branch this instruction
    // makes.
    branchPending_ = false;
    Execute(curOp_, false);
    ++instructions_;
    if (fault_ != Stop::None) break;
    if (branchPending_) {
      // The slot runs before the branch lands; interrupts and stops wait for it.
      const uint32_t target = branchTarget_;
      const uint32_t slotPc = curPc_ + 2;
      curPc_ = slotPc;
      curOp_ = Fetch(slotPc);
      if (fault_ != Stop::None) break;
      // The PC already holds the destination while the slot runs, which is what Execute's
      // PC-relative operands in a slot build on; a fault in the slot leaves curPc_ at the slot's
      // address.
      regs_.pc = target;
      branchPending_ = false;
      Execute(curOp_, true);
      ++instructions_;
      if (fault_ != Stop::None) break;
      if (branchPending_) {
        // Only a branch can set it, and a branch in a slot has been refused.
        branchPending_ = false;
      }
      // Execute leaves the PC alone in a slot, so the branch lands here on the recorded
      // destination.
      regs_.pc = target;
    }
  }
  return fault_;
}

// Only records the branch; Execute then points the PC at the slot and Run moves it to target after
// the slot.
void Core::Delayed(uint32_t target) {
  branchPending_ = true;
  branchTarget_ = target;
}

// The textbook one-step division of the programming manual's DIV1 description.
void Core::Div1(uint32_t m, uint32_t n) {
  uint32_t& rn = regs_.r[n];
  const uint32_t rm = regs_.r[m];
  const bool oldQ = (regs_.sr & kSrQ) != 0;
  const bool mBit = (regs_.sr & kSrM) != 0;
  // The dividend's top bit, taken before the shift pushes it out.
  bool q = (rn & 0x80000000u) != 0;
  rn = (rn << 1) | (regs_.sr & kSrT);
  const uint32_t before = rn;
  bool carry;
  // Equal Q and M subtract the divisor, different ones add it, as in non-restoring division.
  if (oldQ == mBit) {
    rn -= rm;
    carry = rn > before;  // borrow
  } else {
    rn += rm;
    carry = rn < before;
  }
  // Q takes the bit shifted out, changed by the carry or borrow: in each of the four
  // cases of old Q and M this comes to the shifted-out bit ^ carry ^ M.
  q = q != carry;
  if (mBit) q = !q;
  // T gets this step's quotient bit: 1 when the new Q equals M.
  regs_.sr = (regs_.sr & ~(kSrQ | kSrT)) | (q ? kSrQ : 0) | (q == mBit ? kSrT : 0);
}

// Multiplies the signed words at @Rn and @Rm, post-incrementing both by 2, and adds to MACH:MACL.
// Worked with S set: MACL 0x7FFFFFF0 plus a product of 0x20 exceeds INT32_MAX, so MACL becomes
// 0x7FFFFFFF and MACH's bit 0 is set.
void Core::MacW(uint32_t m, uint32_t n) {
  const auto a = static_cast<int16_t>(Read16(regs_.r[n]));
  regs_.r[n] += 2;
  const auto b = static_cast<int16_t>(Read16(regs_.r[m]));
  regs_.r[m] += 2;
  const int64_t product = static_cast<int64_t>(a) * b;
  if ((regs_.sr & kSrS) != 0) {
    // 32-bit saturation in MACL; MACH's lowest bit records an overflow.
    const int64_t sum = static_cast<int64_t>(static_cast<int32_t>(regs_.macl)) + product;
    if (sum > INT32_MAX) {
      regs_.macl = 0x7FFFFFFFu;
      regs_.mach |= 1;
    } else if (sum < INT32_MIN) {
      regs_.macl = 0x80000000u;
      regs_.mach |= 1;
    } else {
      regs_.macl = static_cast<uint32_t>(sum);
    }
    return;
  }
  // Without S the 64-bit accumulator wraps; casting a negative product to uint64_t gives its two's
  // complement, so adding it subtracts.
  const uint64_t mac =
      (static_cast<uint64_t>(regs_.mach) << 32 | regs_.macl) + static_cast<uint64_t>(product);
  regs_.mach = static_cast<uint32_t>(mac >> 32);
  regs_.macl = static_cast<uint32_t>(mac);
}

// Long form of MacW: signed 32-bit values at @Rn and @Rm, both post-incremented by 4, product
// added to MACH:MACL.
void Core::MacL(uint32_t m, uint32_t n) {
  const auto a = static_cast<int32_t>(Read32(regs_.r[n]));
  regs_.r[n] += 4;
  const auto b = static_cast<int32_t>(Read32(regs_.r[m]));
  regs_.r[m] += 4;
  const int64_t product = static_cast<int64_t>(a) * b;
  const auto mac = static_cast<int64_t>(static_cast<uint64_t>(regs_.mach) << 32 | regs_.macl);
  // The plain sum is formed in unsigned arithmetic, where wrapping is defined; it is the result
  // unless S asks for saturation.
  int64_t sum = static_cast<int64_t>(static_cast<uint64_t>(mac) + static_cast<uint64_t>(product));
  if ((regs_.sr & kSrS) != 0) {
    // Saturating: a 64-bit overflow is first pinned toward the product's sign, then clamped to the
    // 48-bit range from 2^47 - 1 down to -2^47.
    if (__builtin_add_overflow(mac, product, &sum)) sum = product < 0 ? INT64_MIN : INT64_MAX;
    // 48-bit saturation.
    constexpr int64_t kHi = 0x00007FFFFFFFFFFFll;
    constexpr int64_t kLo = -0x0000800000000000ll;
    if (sum > kHi) sum = kHi;
    if (sum < kLo) sum = kLo;
  }
  const auto result = static_cast<uint64_t>(sum);
  regs_.mach = static_cast<uint32_t>(result >> 32);
  regs_.macl = static_cast<uint32_t>(result);
}

// Decodes one opcode, with slot telling whether it runs as a delay slot; n and m are the register
// fields in bits 11-8 and 7-4. T is read once before the switch, so instructions that both read
// and set T use the old value. branchInSlot refuses branches in a slot, latching IllegalSlot once
// and ending the case.
void Core::Execute(uint16_t op, bool slot) {
  Registers& g = regs_;
  uint32_t* const R = g.r;
  const uint32_t n = (op >> 8) & 0xF;
  const uint32_t m = (op >> 4) & 0xF;
  // The address the instruction is taken to sit at for PC-relative operands: its own,
  // or in a slot the branch's destination plus 2.
  const uint32_t here = slot ? g.pc + 2 : curPc_;
  const uint32_t pc4 = here + 4;
  auto setT = [&](bool t) { g.sr = t ? (g.sr | kSrT) : (g.sr & ~kSrT); };
  const bool T = (g.sr & kSrT) != 0;
  auto branchInSlot = [&]() {
    if (!slot) return false;
    if (fault_ == Stop::None) {
      fault_ = Stop::IllegalSlot;
      faultPc_ = curPc_;
      faultOpcode_ = op;
    }
    return true;
  };
  // One cycle unless the case sets more; added to cycles_ even when the instruction faulted.
  uint32_t cycles = 1;

  switch (op >> 12) {
    case 0x0:
      switch (op & 0xF) {
        case 0x2:
          if (m == 0) {
            R[n] = g.sr;
          } else if (m == 1) {
            R[n] = g.gbr;
          } else if (m == 2) {
            R[n] = g.vbr;
          } else {
            Illegal(op);
          }
          break;
        case 0x3:
          if (m == 0) {  // BSRF
            if (branchInSlot()) break;
            // PR and the base are the address after the slot, curPc_ + 4; Rn is added as a byte
            // offset.
            g.pr = curPc_ + 4;
            Delayed(curPc_ + 4 + R[n]);
            cycles = 2;
          } else if (m == 2) {  // BRAF
            if (branchInSlot()) break;
            Delayed(curPc_ + 4 + R[n]);
            cycles = 2;
          } else {
            Illegal(op);
          }
          break;
        case 0x4:
          Write8(R[0] + R[n], static_cast<uint8_t>(R[m]));
          break;
        case 0x5:
          Write16(R[0] + R[n], static_cast<uint16_t>(R[m]));
          break;
        case 0x6:
          Write32(R[0] + R[n], R[m]);
          break;
        case 0x7:
          g.macl = R[n] * R[m];
          cycles = 2;
          break;
        case 0x8:
          if (n != 0) {
            Illegal(op);
          } else if (m == 0) {
            setT(false);
          } else if (m == 1) {
            setT(true);
          } else if (m == 2) {
            g.mach = g.macl = 0;
          } else {
            Illegal(op);
          }
          break;
        case 0x9:
          if (n == 0 && m == 0) {
            // NOP
          } else if (n == 0 && m == 1) {
            g.sr &= ~(kSrM | kSrQ | kSrT);
          } else if (m == 2) {
            R[n] = T ? 1 : 0;
          } else {
            Illegal(op);
          }
          break;
        case 0xA:
          if (m == 0) {
            R[n] = g.mach;
          } else if (m == 1) {
            R[n] = g.macl;
          } else if (m == 2) {
            R[n] = g.pr;
          } else {
            Illegal(op);
          }
          break;
        case 0xB:
          if (n != 0) {
            Illegal(op);
          } else if (m == 0) {  // RTS
            if (branchInSlot()) break;
            Delayed(g.pr);
            cycles = 2;
          } else if (m == 1) {  // SLEEP
            if (fault_ == Stop::None) {
              fault_ = Stop::Sleep;
              faultPc_ = curPc_;
              faultOpcode_ = op;
            }
            cycles = 3;
          } else if (m == 2) {  // RTE
            if (branchInSlot()) break;
            // Pops the return PC and then SR, the reverse of TRAPA's pushes; SR keeps only the
            // bits kSrMask allows.
            const uint32_t target = Read32(R[15]);
            R[15] += 4;
            g.sr = Read32(R[15]) & kSrMask;
            R[15] += 4;
            Delayed(target);
            cycles = 4;
          } else {
            Illegal(op);
          }
          break;
        case 0xC:
          R[n] = Sx8(Read8(R[0] + R[m]));
          break;
        case 0xD:
          R[n] = Sx16(Read16(R[0] + R[m]));
          break;
        case 0xE:
          R[n] = Read32(R[0] + R[m]);
          break;
        case 0xF:
          MacL(m, n);
          cycles = 3;
          break;
        default:
          Illegal(op);
      }
      break;

    case 0x1:
      // MOV.L Rm to @(disp, Rn): the 4-bit displacement counts longs, so 0xF reaches Rn + 60.
      Write32(R[n] + (op & 0xF) * 4, R[m]);
      break;

    case 0x2:
      switch (op & 0xF) {
        case 0x0:
          Write8(R[n], static_cast<uint8_t>(R[m]));
          break;
        case 0x1:
          Write16(R[n], static_cast<uint16_t>(R[m]));
          break;
        case 0x2:
          Write32(R[n], R[m]);
          break;
        case 0x4:
          // Pre-decrement stores: Rn changes only if the store raised no fault, so a misaligned
          // push leaves Rn as it was.
          Write8(R[n] - 1, static_cast<uint8_t>(R[m]));
          if (fault_ == Stop::None) R[n] -= 1;
          break;
        case 0x5:
          Write16(R[n] - 2, static_cast<uint16_t>(R[m]));
          if (fault_ == Stop::None) R[n] -= 2;
          break;
        case 0x6:
          Write32(R[n] - 4, R[m]);
          if (fault_ == Stop::None) R[n] -= 4;
          break;
        case 0x7: {  // DIV0S
          // DIV0S: Q and M take the sign bits of dividend and divisor, T whether they differ.
          const bool q = (R[n] & 0x80000000u) != 0;
          const bool mm = (R[m] & 0x80000000u) != 0;
          g.sr = (g.sr & ~(kSrQ | kSrM | kSrT)) | (q ? kSrQ : 0) | (mm ? kSrM : 0) |
                 (q != mm ? kSrT : 0);
          break;
        }
        case 0x8:
          setT((R[n] & R[m]) == 0);
          break;
        case 0x9:
          R[n] &= R[m];
          break;
        case 0xA:
          R[n] ^= R[m];
          break;
        case 0xB:
          R[n] |= R[m];
          break;
        case 0xC: {  // CMP/STR
          // CMP/STR sets T when any of the four bytes match: 0x12345678 against 0xAB34CDEF gives
          // 0xB9009B97, whose second byte is 0, so T is 1.
          const uint32_t x = R[n] ^ R[m];
          setT((x & 0xFF000000u) == 0 || (x & 0x00FF0000u) == 0 || (x & 0x0000FF00u) == 0 ||
               (x & 0x000000FFu) == 0);
          break;
        }
        case 0xD:
          // XTRCT takes the middle 32 bits of Rm:Rn, e.g. Rm 0x11223344 and Rn 0x55667788 give
          // 0x33445566.
          R[n] = (R[m] << 16) | (R[n] >> 16);
          break;
        case 0xE:
          g.macl = (R[n] & 0xFFFF) * (R[m] & 0xFFFF);
          break;
        case 0xF:
          g.macl = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(R[n])) *
                                         static_cast<int32_t>(static_cast<int16_t>(R[m])));
          break;
        default:
          Illegal(op);
      }
      break;

    case 0x3:
      switch (op & 0xF) {
        case 0x0:
          setT(R[n] == R[m]);
          break;
        case 0x2:
          // CMP/HS and CMP/HI compare unsigned, CMP/GE and CMP/GT signed.
          setT(R[n] >= R[m]);
          break;
        case 0x3:
          setT(static_cast<int32_t>(R[n]) >= static_cast<int32_t>(R[m]));
          break;
        case 0x4:
          Div1(m, n);
          break;
        case 0x5: {
          const uint64_t p = static_cast<uint64_t>(R[n]) * R[m];
          g.mach = static_cast<uint32_t>(p >> 32);
          g.macl = static_cast<uint32_t>(p);
          cycles = 2;
          break;
        }
        case 0x6:
          setT(R[n] > R[m]);
          break;
        case 0x7:
          setT(static_cast<int32_t>(R[n]) > static_cast<int32_t>(R[m]));
          break;
        case 0x8:
          R[n] -= R[m];
          break;
        case 0xA: {  // SUBC
          const uint32_t a = R[n];
          const uint32_t d = a - R[m];
          const uint32_t r = d - (T ? 1 : 0);
          // T is the borrow out: a < d when subtracting Rm wrapped, d < r when subtracting T did.
          // Worked: Rn 0, Rm 0, T 1 gives d 0 and r 0xFFFFFFFF, so T becomes 1.
          setT(a < d || d < r);
          R[n] = r;
          break;
        }
        case 0xB: {  // SUBV
          // SUBV and ADDV work in 64 bits and set T when the result leaves the 32-bit signed
          // range, e.g. INT32_MIN - 1.
          const auto a = static_cast<int64_t>(static_cast<int32_t>(R[n]));
          const auto b = static_cast<int64_t>(static_cast<int32_t>(R[m]));
          const int64_t r = a - b;
          setT(r > INT32_MAX || r < INT32_MIN);
          R[n] = static_cast<uint32_t>(r);
          break;
        }
        case 0xC:
          R[n] += R[m];
          break;
        case 0xD: {
          const int64_t p =
              static_cast<int64_t>(static_cast<int32_t>(R[n])) * static_cast<int32_t>(R[m]);
          g.mach = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
          g.macl = static_cast<uint32_t>(p);
          cycles = 2;
          break;
        }
        case 0xE: {  // ADDC
          const uint32_t a = R[n];
          const uint32_t s = a + R[m];
          const uint32_t r = s + (T ? 1 : 0);
          // T is the carry out of either addition: Rn 0xFFFFFFFF, Rm 0, T 1 gives s 0xFFFFFFFF and
          // r 0, so T is 1.
          setT(s < a || r < s);
          R[n] = r;
          break;
        }
        case 0xF: {  // ADDV
          const auto a = static_cast<int64_t>(static_cast<int32_t>(R[n]));
          const auto b = static_cast<int64_t>(static_cast<int32_t>(R[m]));
          const int64_t r = a + b;
          setT(r > INT32_MAX || r < INT32_MIN);
          R[n] = static_cast<uint32_t>(r);
          break;
        }
        default:
          Illegal(op);
      }
      break;

    case 0x4:
      // MAC.W carries Rm in bits 7-4, so its low byte varies and it is picked out before the
      // switch on the low byte.
      if ((op & 0xF) == 0xF) {
        MacW(m, n);
        cycles = 3;
        break;
      }
      switch (op & 0xFF) {
        case 0x00:  // SHLL
        case 0x20:  // SHAL
          setT((R[n] & 0x80000000u) != 0);
          R[n] <<= 1;
          break;
        case 0x01:
          setT((R[n] & 1) != 0);
          R[n] >>= 1;
          break;
        case 0x21:
          setT((R[n] & 1) != 0);
          R[n] = static_cast<uint32_t>(static_cast<int32_t>(R[n]) >> 1);
          break;
        case 0x04:
          setT((R[n] & 0x80000000u) != 0);
          // ROTL and ROTR rotate, copying the bit that wraps round into T.
          R[n] = (R[n] << 1) | (R[n] >> 31);
          break;
        case 0x05:
          setT((R[n] & 1) != 0);
          R[n] = (R[n] >> 1) | (R[n] << 31);
          break;
        case 0x24: {
          // ROTCL and ROTCR rotate through T: the outgoing bit is saved before T is overwritten,
          // and T's old value is fed in.
          const bool out = (R[n] & 0x80000000u) != 0;
          R[n] = (R[n] << 1) | (T ? 1 : 0);
          setT(out);
          break;
        }
        case 0x25: {
          const bool out = (R[n] & 1) != 0;
          R[n] = (R[n] >> 1) | (T ? 0x80000000u : 0);
          setT(out);
          break;
        }
        case 0x08:
          R[n] <<= 2;
          break;
        case 0x09:
          R[n] >>= 2;
          break;
        case 0x18:
          R[n] <<= 8;
          break;
        case 0x19:
          R[n] >>= 8;
          break;
        case 0x28:
          R[n] <<= 16;
          break;
        case 0x29:
          R[n] >>= 16;
          break;
        case 0x10:
          // DT decrements and sets T on reaching zero.
          R[n] -= 1;
          setT(R[n] == 0);
          break;
        case 0x11:
          setT(static_cast<int32_t>(R[n]) >= 0);
          break;
        case 0x15:
          setT(static_cast<int32_t>(R[n]) > 0);
          break;
        case 0x02:
        case 0x12:
        case 0x22: {
          // STS.L pushes MACH, MACL or PR as bits 7-4 of the opcode select: 0, 1 or 2.
          const uint32_t v = (op & 0xF0) == 0 ? g.mach : (op & 0xF0) == 0x10 ? g.macl : g.pr;
          Write32(R[n] - 4, v);
          if (fault_ == Stop::None) R[n] -= 4;
          break;
        }
        case 0x03:
        case 0x13:
        case 0x23: {
          // STC.L pushes SR, GBR or VBR the same way.
          const uint32_t v = (op & 0xF0) == 0 ? g.sr : (op & 0xF0) == 0x10 ? g.gbr : g.vbr;
          Write32(R[n] - 4, v);
          if (fault_ == Stop::None) R[n] -= 4;
          cycles = 2;
          break;
        }
        case 0x06:
        case 0x16:
        case 0x26: {
          // Pops into MACH, MACL or PR; a faulted read leaves Rn and the target register
          // unchanged.
          const uint32_t v = Read32(R[n]);
          if (fault_ != Stop::None) break;
          R[n] += 4;
          ((op & 0xF0) == 0 ? g.mach : (op & 0xF0) == 0x10 ? g.macl : g.pr) = v;
          break;
        }
        case 0x07:
        case 0x17:
        case 0x27: {
          const uint32_t v = Read32(R[n]);
          if (fault_ != Stop::None) break;
          R[n] += 4;
          if ((op & 0xF0) == 0) {
            // LDC.L pops into SR, GBR or VBR; SR takes only the bits kSrMask allows.
            g.sr = v & kSrMask;
          } else if ((op & 0xF0) == 0x10) {
            g.gbr = v;
          } else {
            g.vbr = v;
          }
          cycles = 3;
          break;
        }
        case 0x0A:
          g.mach = R[n];
          break;
        case 0x1A:
          g.macl = R[n];
          break;
        case 0x2A:
          g.pr = R[n];
          break;
        case 0x0E:
          g.sr = R[n] & kSrMask;
          break;
        case 0x1E:
          g.gbr = R[n];
          break;
        case 0x2E:
          g.vbr = R[n];
          break;
        case 0x0B:  // JSR
          if (branchInSlot()) break;
          g.pr = curPc_ + 4;
          Delayed(R[n]);
          cycles = 2;
          break;
        case 0x2B:  // JMP
          if (branchInSlot()) break;
          Delayed(R[n]);
          cycles = 2;
          break;
        case 0x1B: {  // TAS.B
          // TAS.B sets T when the byte was 0 and then writes it back with bit 7 set.
          const uint8_t v = Read8(R[n]);
          setT(v == 0);
          Write8(R[n], static_cast<uint8_t>(v | 0x80));
          cycles = 4;
          break;
        }
        default:
          Illegal(op);
      }
      break;

    case 0x5:
      R[n] = Read32(R[m] + (op & 0xF) * 4);
      break;

    case 0x6:
      switch (op & 0xF) {
        case 0x0:
          R[n] = Sx8(Read8(R[m]));
          break;
        case 0x1:
          R[n] = Sx16(Read16(R[m]));
          break;
        case 0x2:
          R[n] = Read32(R[m]);
          break;
        case 0x3:
          R[n] = R[m];
          break;
        case 0x4: {
          // Post-increment loads: when n equals m the loaded value wins and the increment is
          // skipped.
          const uint32_t v = Sx8(Read8(R[m]));
          if (n != m) R[m] += 1;
          R[n] = v;
          break;
        }
        case 0x5: {
          const uint32_t v = Sx16(Read16(R[m]));
          if (fault_ != Stop::None) break;
          if (n != m) R[m] += 2;
          R[n] = v;
          break;
        }
        case 0x6: {
          const uint32_t v = Read32(R[m]);
          if (fault_ != Stop::None) break;
          if (n != m) R[m] += 4;
          R[n] = v;
          break;
        }
        case 0x7:
          R[n] = ~R[m];
          break;
        case 0x8:
          R[n] = (R[m] & 0xFFFF0000u) | ((R[m] & 0xFF) << 8) | ((R[m] >> 8) & 0xFF);
          break;
        case 0x9:
          R[n] = (R[m] << 16) | (R[m] >> 16);
          break;
        case 0xA: {  // NEGC
          // NEGC computes 0 - Rm - T with T as the borrow: t != 0 when 0 - Rm borrowed, r > t when
          // subtracting T wrapped. Rm 0 and T 1 give r 0xFFFFFFFF and T 1.
          const uint32_t t = 0 - R[m];
          const uint32_t r = t - (T ? 1 : 0);
          setT(t != 0 || r > t);
          R[n] = r;
          break;
        }
        case 0xB:
          R[n] = 0 - R[m];
          break;
        case 0xC:
          R[n] = R[m] & 0xFF;
          break;
        case 0xD:
          R[n] = R[m] & 0xFFFF;
          break;
        case 0xE:
          R[n] = Sx8(R[m]);
          break;
        case 0xF:
          R[n] = Sx16(R[m]);
          break;
      }
      break;

    case 0x7:
      R[n] += static_cast<uint32_t>(S8(op));
      break;

    case 0x8:
      switch (n) {
        case 0x0:
          // Displacement forms with R0: the 4-bit displacement is scaled by the access size.
          Write8(R[m] + (op & 0xF), static_cast<uint8_t>(R[0]));
          break;
        case 0x1:
          Write16(R[m] + (op & 0xF) * 2, static_cast<uint16_t>(R[0]));
          break;
        case 0x4:
          R[0] = Sx8(Read8(R[m] + (op & 0xF)));
          break;
        case 0x5:
          R[0] = Sx16(Read16(R[m] + (op & 0xF) * 2));
          break;
        case 0x8:
          setT(R[0] == static_cast<uint32_t>(S8(op)));
          break;
        case 0x9:  // BT
        case 0xB:  // BF
          if (branchInSlot()) break;
          // BT branches when T is 1, BF when it is 0. Worked: at 0x1000 with displacement 0x02 the
          // target is 0x1004 + 4 = 0x1008; PC is left at 0x1006 so the usual +2 lands there.
          if (T == (n == 0x9)) {
            g.pc = pc4 + static_cast<uint32_t>(S8(op) * 2);
            cycles = 3;
            // Not delayed: the next fetch is at the destination.
            g.pc -= 2;
          }
          break;
        case 0xD:  // BT/S
        case 0xF:  // BF/S
          if (branchInSlot()) break;
          if (T == (n == 0xD)) {
            // BT/S and BF/S compute the same target but run the next instruction first as a slot.
            Delayed(pc4 + static_cast<uint32_t>(S8(op) * 2));
            cycles = 2;
          }
          break;
        default:
          Illegal(op);
      }
      break;

    case 0x9:
      // MOV.W @(disp, PC): disp counts words from here + 4, and the word is sign-extended.
      R[n] = Sx16(Read16(pc4 + (op & 0xFF) * 2));
      break;

    case 0xA:  // BRA
      if (branchInSlot()) break;
      // BRA: 12-bit signed displacement in words from here + 4; 0xFFE gives pc4 - 4, a branch to
      // itself.
      Delayed(pc4 + static_cast<uint32_t>(S12(op & 0xFFF) * 2));
      cycles = 2;
      break;

    case 0xB:  // BSR
      if (branchInSlot()) break;
      g.pr = curPc_ + 4;
      Delayed(pc4 + static_cast<uint32_t>(S12(op & 0xFFF) * 2));
      cycles = 2;
      break;

    case 0xC: {
      // GBR forms: the 8-bit displacement is unsigned and scaled by the access size.
      const uint32_t d = op & 0xFF;
      switch (n) {
        case 0x0:
          Write8(g.gbr + d, static_cast<uint8_t>(R[0]));
          break;
        case 0x1:
          Write16(g.gbr + d * 2, static_cast<uint16_t>(R[0]));
          break;
        case 0x2:
          Write32(g.gbr + d * 4, R[0]);
          break;
        case 0x3: {  // TRAPA
          if (branchInSlot()) break;
          // Pushes SR, then the return address curPc_ + 2, and jumps through the vector at VBR +
          // imm * 4; the -2 offsets the +2 at the end of Execute.
          R[15] -= 4;
          Write32(R[15], g.sr);
          R[15] -= 4;
          Write32(R[15], curPc_ + 2);
          g.pc = Read32(g.vbr + d * 4) - 2;
          cycles = 8;
          break;
        }
        case 0x4:
          R[0] = Sx8(Read8(g.gbr + d));
          break;
        case 0x5:
          R[0] = Sx16(Read16(g.gbr + d * 2));
          break;
        case 0x6:
          R[0] = Read32(g.gbr + d * 4);
          break;
        case 0x7:
          // MOVA: R0 gets here + 4 with its low two bits cleared, plus disp longs; MOV.L @(disp,
          // PC) rounds the same way.
          R[0] = (pc4 & ~3u) + d * 4;
          break;
        case 0x8:
          setT((R[0] & d) == 0);
          break;
        case 0x9:
          R[0] &= d;
          break;
        case 0xA:
          R[0] ^= d;
          break;
        case 0xB:
          R[0] |= d;
          break;
        case 0xC:
        case 0xD:
        case 0xE:
        case 0xF: {
          // TST.B, AND.B, XOR.B and OR.B on the byte at GBR + R0; TST.B only reads, the others
          // write the result back.
          const uint32_t a = g.gbr + R[0];
          const uint8_t v = Read8(a);
          cycles = 3;
          if (n == 0xC) {
            setT((v & d) == 0);
            break;
          }
          const uint8_t r = n == 0xD   ? static_cast<uint8_t>(v & d)
                            : n == 0xE ? static_cast<uint8_t>(v ^ d)
                                       : static_cast<uint8_t>(v | d);
          Write8(a, r);
          break;
        }
      }
      break;
    }

    case 0xD:
      R[n] = Read32((pc4 & ~3u) + (op & 0xFF) * 4);
      break;

    case 0xE:
      R[n] = static_cast<uint32_t>(S8(op));
      break;

    default:
      Illegal(op);
  }
  cycles_ += cycles;
  // Without a branch the PC steps to the next instruction; BT, BF and TRAPA set it two short so
  // this step lands on their target.
  if (!slot && !branchPending_) g.pc += 2;
  if (!slot && branchPending_) {
    // The slot's address follows; Run moves the PC to the destination after it.
    g.pc = curPc_ + 2;
  }
}

}  // namespace tolvane::sim::sh2
