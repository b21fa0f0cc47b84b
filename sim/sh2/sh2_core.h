#pragma once

// An SH-2 instruction interpreter: big-endian, 16 general registers, SR (T, S, Q, M,
// I), GBR, VBR, MACH, MACL, PR, PC, delayed branches. No interrupts are taken: the
// boot programs it runs poll their peripherals. What a real chip would turn into an
// exception (an illegal instruction, an illegal slot instruction, an address error)
// stops the run instead, with the PC and the instruction kept for the message.

#include <cstdint>
#include <string>

namespace tolvane::sim::sh2 {

// Everything outside the core's fast RAM. Accesses are aligned when they get here.
class Bus {
 public:
  virtual ~Bus() = default;
  virtual uint32_t Read(uint32_t address, int size) = 0;  // size 1, 2 or 4
  virtual void Write(uint32_t address, uint32_t value, int size) = 0;
};

enum class Stop {
  None,          // still running
  Limit,         // the cycle limit was reached
  Requested,     // the bus asked the core to pause (RequestStop)
  Sleep,         // SLEEP: waits for an interrupt that never comes
  Illegal,       // an undefined instruction
  IllegalSlot,   // a branch or TRAPA in a delay slot
  AddressError,  // a misaligned access or instruction fetch
};

struct Registers {
  uint32_t r[16] = {};
  uint32_t sr = 0xF0;  // I = 15 after a reset
  uint32_t gbr = 0;
  uint32_t vbr = 0;
  uint32_t mach = 0;
  uint32_t macl = 0;
  uint32_t pr = 0;
  uint32_t pc = 0;
  bool operator==(const Registers&) const = default;
};

inline constexpr uint32_t kSrT = 0x001;
inline constexpr uint32_t kSrS = 0x002;
inline constexpr uint32_t kSrQ = 0x100;
inline constexpr uint32_t kSrM = 0x200;
inline constexpr uint32_t kSrMask = 0x3F3;

class Core {
 public:
  // `ram` is `ramSize` bytes at `ramBase`, reached without the bus; everything else
  // goes through `bus`.
  Core(Bus& bus, uint8_t* ram, uint32_t ramBase, uint32_t ramSize);

  Registers& Regs() { return regs_; }
  const Registers& Regs() const { return regs_; }
  uint64_t Cycles() const { return cycles_; }
  void SetCycles(uint64_t cycles) { cycles_ = cycles; }
  // Instructions executed so far.
  uint64_t Instructions() const { return instructions_; }

  // Runs until `cycleLimit` or a stop. A fault or SLEEP stays: later calls return it
  // at once. Returns why it stopped.
  Stop Run(uint64_t cycleLimit);
  // From the bus during an access: stop after the current instruction.
  void RequestStop() { stopRequested_ = true; }
  Stop Fault() const { return fault_; }
  // The PC and instruction of the fault, and a line naming it.
  uint32_t FaultPc() const { return faultPc_; }
  uint16_t FaultOpcode() const { return faultOpcode_; }
  uint32_t FaultAddress() const { return faultAddress_; }
  std::string FaultText() const;
  // Number of writes so far (memory and peripherals): a loop that writes nothing and
  // comes back to the same registers is waiting.
  uint64_t Writes() const { return writes_; }

 private:
  uint8_t Read8(uint32_t a);
  uint16_t Read16(uint32_t a);
  uint32_t Read32(uint32_t a);
  void Write8(uint32_t a, uint8_t v);
  void Write16(uint32_t a, uint16_t v);
  void Write32(uint32_t a, uint32_t v);
  uint16_t Fetch(uint32_t a);
  void AddressError(uint32_t address);
  void Illegal(uint16_t op);

  // Executes one instruction at pc_ (or the slot at `slotPc` when in a slot).
  void Execute(uint16_t op, bool slot);
  void Delayed(uint32_t target);
  void Div1(uint32_t m, uint32_t n);
  void MacW(uint32_t m, uint32_t n);
  void MacL(uint32_t m, uint32_t n);

  Bus& bus_;
  uint8_t* ram_;
  uint32_t ramBase_;
  uint32_t ramSize_;
  Registers regs_;
  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;
  uint64_t writes_ = 0;
  bool stopRequested_ = false;
  Stop fault_ = Stop::None;
  uint32_t faultPc_ = 0;
  uint16_t faultOpcode_ = 0;
  uint32_t faultAddress_ = 0;
  // The instruction being executed and its address, for faults.
  uint32_t curPc_ = 0;
  uint16_t curOp_ = 0;
  // A delayed branch taken by the instruction just executed.
  bool branchPending_ = false;
  uint32_t branchTarget_ = 0;
};

}  // namespace tolvane::sim::sh2
