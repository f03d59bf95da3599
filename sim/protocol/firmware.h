// The sector protocol of one controller's firmware, as it sits behind the drive the controller
// presents. Ordinary sectors are storage. Handshake sectors written to a sector open and close the
// vendor channel at that sector; while the channel is open, a scrambled command sector written there is
// executed and the sector's content becomes the scrambled response.
//
// Handshake sectors are stored like any other sector: the library never reads them back, and keeping
// "every write is storage unless it is a command" makes the backup and restore of the command sector
// behave exactly as on an ordinary disk.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controller.h"
#include "sector_store.h"
#include <xqraidapi.h>

namespace xqsim {

// Executes one descrambled command sector (sector-size bytes) whose header the protocol has checked, at
// the simulated time nowNanoseconds (the platform's clock when the sector was written). Writes the command's result into response bytes 12..507 (the response arrives zero-filled; the
// handler may set the trailer word at 506) and returns the status byte: 0 done, anything else a
// refusal. The protocol fills bytes 0..11 (header word = chip signature, echoed sequence ID, byte 8 = 0,
// echoed codes, status) and the CRC at 508.
using CommandHandler =
    std::function<uint8_t(const uint8_t *request, uint8_t *response, uint32_t sectorSize, uint64_t nowNanoseconds)>;

// Busy answers aimed at one command: of the command writes of `command` (code and sub-code) whose
// request carries every byte of `match` (all of them when it is empty), the next `passes` are answered
// as any other command, then `times` of them (kForever: every later one) are answered "busy" for
// `reads` reads before their answer, after which the command is answered as any other again. Matching
// by request content aims busy answers at one port, one flash instruction or one LED form. Offsets lie
// in the first 512 bytes; a byte beyond them never matches.
struct CommandBusy {
    static constexpr uint32_t kForever = 0xFFFFFFFFu;
    CommandKey command;
    uint32_t reads = 1;
    uint32_t passes = 0;
    uint32_t times = kForever;
    std::vector<RequestByte> match = {};

    bool Matches(const uint8_t *request) const;
};

// Departures of a real controller from the happy path, as settings.
struct FirmwareKnobs {
    uint32_t busyReads = 0;        // each command answers "busy" (status 7) for this many reads before its answer
    uint32_t wrongEchoWrites = 0;  // the next N command writes are answered with a wrong sequence ID echo
    int refuseStatus = -1;         // >= 0: every command is refused with this status byte
    bool noAnswer = false;         // commands are never answered (the sector stays as written)
    bool neverOpens = false;       // the opening sequence never opens the channel
    bool neverCloses = false;      // the closing sequence never closes it
    // Busy answers of single commands, in the order armed. The first entry that matches a write
    // decides how many busy reads it gets; while it passes, once it is used up, or when no entry
    // matches, the write gets busyReads.
    std::vector<CommandBusy> busyCommands;
};

// Status byte of an answer that is not ready yet.
inline constexpr uint8_t kStatusBusy = 7;

class Firmware {
public:
    // An empty handler answers every command with status 0 and a zero payload.
    Firmware(_XQChipType chipType, CommandHandler handler);

    FirmwareKnobs knobs;

    bool ChannelOpen() const { return m_ChannelOpen; }
    // The sector the channel was last opened at (0 before the first opening).
    uint64_t ChannelLBA() const { return m_ChannelLBA; }
    uint32_t Signature() const { return m_Signature; }
    _XQChipType ChipType() const { return m_ChipType; }
    // Commands answered (by the handler, a refusal, or a wrong echo), and valid handshake sectors seen.
    uint64_t CommandsExecuted() const { return m_CommandsExecuted; }
    uint64_t HandshakesSeen() const { return m_HandshakesSeen; }
    void SetHandler(CommandHandler handler);

    // Called by the platform for every whole-sector transfer of the drive it is attached to, with the
    // platform's clock.
    void OnWrite(SectorStore &store, uint64_t lba, const uint8_t *sector,
                 uint64_t nowNanoseconds = 0);                       // stores or consumes the sector
    void OnRead(SectorStore &store, uint64_t lba, uint8_t *sector);  // may substitute a busy answer

    // The step (0 to 3) of a handshake sector of this firmware's form written at lba, or -1. Every
    // byte of the sector counts: a sector that differs from the step's pattern in any byte, the
    // counting fill and the zero bytes past the first 512 included, is ordinary storage.
    int HandshakeStep(const uint8_t *sector, uint32_t sectorSize, uint64_t lba) const;

private:
    // The handshake sector of a step in this firmware's form as it must be written at lba.
    std::vector<uint8_t> HandshakePattern(int step, uint64_t lba, uint32_t sectorSize) const;
    void OnHandshake(int step, uint64_t lba);
    // How many busy reads precede the answer to a request just executed.
    uint32_t BusyReadsFor(const uint8_t *request);
    // Answers a descrambled request; returns false when it is not a command of this controller.
    bool Execute(SectorStore &store, uint64_t lba, const uint8_t *request, uint64_t nowNanoseconds);
    // Completes the header and the CRC of a response to request.
    void FinishResponse(const uint8_t *request, uint8_t *response, uint8_t status) const;
    uint32_t SectorCRC(const uint8_t *sector) const;

    _XQChipType m_ChipType;
    uint32_t m_Signature;
    bool m_Extended;  // the extended handshake form
    CommandHandler m_Handler;
    uint32_t m_CRCTable[256];
    bool m_ChannelOpen = false;
    uint64_t m_ChannelLBA = 0;
    // The handshake steps written one after the other so far, at m_StepsLBA.
    std::vector<int> m_Steps;
    uint64_t m_StepsLBA = 0;
    // Busy answers still to give before the stored answer is read, and that busy answer (scrambled).
    uint32_t m_BusyLeft = 0;
    std::vector<uint8_t> m_BusyAnswer;
    uint64_t m_CommandsExecuted = 0;
    uint64_t m_HandshakesSeen = 0;
};

}  // namespace xqsim
