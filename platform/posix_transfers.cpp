// Transfers of several drives at once for the posix backend. A round of discovery moves one sector on
// every drive it probes; through loop devices each of those is a round trip through the kernel, FUSE
// and a daemon, and made one after another they add up with the number of drives. An io_uring lets
// the calling thread hand the kernel all of a round's transfers in one system call and wait for all
// of them in another, so that their round trips overlap. It is set up by the system calls themselves
// (the library depends on nothing but the C++ library and the operating system), one ring per thread
// that asks, made on first use and kept until the thread ends.
#include "posix_transfers.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#ifdef __linux__
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#endif

namespace {

#ifdef __linux__

class TransferRing {
public:
    static constexpr unsigned kEntries = 128;

    // The ring of the calling thread. A process made by fork inherits its parent's ring, whose queues
    // both would then share, each taking the other's completions: the child lets go of its copy and
    // makes a ring of its own.
    static TransferRing &OfThisThread() {
        thread_local TransferRing ring;
        if (ring.m_Owner != getpid()) {
            ring.Close();
            ring.Setup();
        }
        return ring;
    }

    TransferRing(const TransferRing &) = delete;
    TransferRing &operator=(const TransferRing &) = delete;

    // Submits transfers[0 .. count) (count at most kEntries) and waits until each has ended. A transfer
    // the ring did not take, or that the kernel interrupted, is left with taken[i] false for the caller.
    void Run(XQ_TRANSFER *transfers, uint32_t count, bool *taken) {
        RunEach(
            count, taken,
            [&](uint32_t i, io_uring_sqe &sqe) {
                m_Vectors[i] = {transfers[i].Buffer, transfers[i].Size};
                sqe.opcode = transfers[i].Write ? IORING_OP_WRITEV : IORING_OP_READV;
                sqe.fd = static_cast<int>(transfers[i].Handle);
                sqe.addr = reinterpret_cast<uint64_t>(&m_Vectors[i]);
                sqe.len = 1;
                sqe.off = transfers[i].Offset;
            },
            [&](uint32_t i, int32_t result) {
                transfers[i].Answered = result >= 0;
                transfers[i].Moved = result > 0 ? static_cast<uint32_t>(result) : 0;
                transfers[i].Error = result < 0 ? -result : 0;
            });
    }

    // Syncs the files fds[0 .. count) (count at most kEntries) at once, errors[i] receiving 0 or the
    // errno of a sync that failed; taken[i] as above.
    void Sync(const int *fds, uint32_t count, int *errors, bool *taken) {
        RunEach(
            count, taken,
            [&](uint32_t i, io_uring_sqe &sqe) {
                sqe.opcode = IORING_OP_FSYNC;
                sqe.fd = fds[i];
            },
            [&](uint32_t i, int32_t result) { errors[i] = result < 0 ? -result : 0; });
    }

private:
    // Submits count operations, fill(i, sqe) describing operation i, and waits until each has ended,
    // take(i, result) hearing how; one the ring did not take, or that the kernel interrupted, is left
    // with taken[i] false.
    template <typename Fill, typename Take>
    void RunEach(uint32_t count, bool *taken, Fill fill, Take take) {
        for (uint32_t i = 0; i < count; ++i) taken[i] = false;
        if (m_Fd < 0 || count == 0) return;
        unsigned tail = *m_SQTail;
        for (uint32_t i = 0; i < count; ++i) {
            const unsigned index = tail & *m_SQMask;
            io_uring_sqe &sqe = m_SQEs[index];
            std::memset(&sqe, 0, sizeof(sqe));
            fill(i, sqe);
            sqe.user_data = i;
            m_SQArray[index] = index;
            ++tail;
        }
        __atomic_store_n(m_SQTail, tail, __ATOMIC_RELEASE);
        uint32_t submitted = 0;
        while (submitted < count) {
            const long entered = Enter(count - submitted, 0, 0);
            if (entered < 0 && errno == EINTR) continue;
            if (entered <= 0) break;
            submitted += static_cast<uint32_t>(entered);
        }
        uint32_t ended = 0;
        while (ended < submitted) {
            unsigned head = *m_CQHead;
            const unsigned ready = __atomic_load_n(m_CQTail, __ATOMIC_ACQUIRE);
            if (head == ready) {
                if (Enter(0, 1, IORING_ENTER_GETEVENTS) < 0 && errno != EINTR) break;
                continue;
            }
            for (; head != ready; ++head, ++ended) {
                const io_uring_cqe &cqe = m_CQEs[head & *m_CQMask];
                const uint64_t i = cqe.user_data;
                if (i >= count || cqe.res == -EINTR || cqe.res == -EAGAIN) continue;
                take(static_cast<uint32_t>(i), cqe.res);
                taken[i] = true;
            }
            __atomic_store_n(m_CQHead, head, __ATOMIC_RELEASE);
        }
        // A ring that did not take or give back all it was handed cannot be trusted with the next round:
        // what it still holds would move at a time nobody waits for. Closing it ends its work.
        if (submitted < count || ended < submitted) Close();
    }

    TransferRing() { Setup(); }

    void Setup() {
        m_Owner = getpid();
        io_uring_params params;
        std::memset(&params, 0, sizeof(params));
        const long fd = syscall(__NR_io_uring_setup, kEntries, &params);
        if (fd < 0) return;
        m_Fd = static_cast<int>(fd);
        m_SQSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        m_CQSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
        if (single) m_SQSize = m_CQSize = m_SQSize > m_CQSize ? m_SQSize : m_CQSize;
        m_SQRing = Map(m_SQSize, IORING_OFF_SQ_RING);
        m_CQRing = single ? m_SQRing : Map(m_CQSize, IORING_OFF_CQ_RING);
        m_SQESize = params.sq_entries * sizeof(io_uring_sqe);
        void *sqes = Map(m_SQESize, IORING_OFF_SQES);
        if (m_SQRing == nullptr || m_CQRing == nullptr || sqes == nullptr || params.sq_entries < kEntries) {
            if (sqes != nullptr) munmap(sqes, m_SQESize);
            Close();
            return;
        }
        m_SQEs = static_cast<io_uring_sqe *>(sqes);
        uint8_t *sq = static_cast<uint8_t *>(m_SQRing);
        m_SQTail = reinterpret_cast<unsigned *>(sq + params.sq_off.tail);
        m_SQMask = reinterpret_cast<unsigned *>(sq + params.sq_off.ring_mask);
        m_SQArray = reinterpret_cast<unsigned *>(sq + params.sq_off.array);
        uint8_t *cq = static_cast<uint8_t *>(m_CQRing);
        m_CQHead = reinterpret_cast<unsigned *>(cq + params.cq_off.head);
        m_CQTail = reinterpret_cast<unsigned *>(cq + params.cq_off.tail);
        m_CQMask = reinterpret_cast<unsigned *>(cq + params.cq_off.ring_mask);
        m_CQEs = reinterpret_cast<io_uring_cqe *>(cq + params.cq_off.cqes);
    }

    ~TransferRing() { Close(); }

    void *Map(size_t size, long long offset) const {
        void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_Fd, offset);
        return map == MAP_FAILED ? nullptr : map;
    }

    long Enter(unsigned submit, unsigned wait, unsigned flags) const {
        return syscall(__NR_io_uring_enter, m_Fd, submit, wait, flags, nullptr, 0);
    }

    void Close() {
        if (m_SQEs != nullptr) munmap(m_SQEs, m_SQESize);
        if (m_CQRing != nullptr && m_CQRing != m_SQRing) munmap(m_CQRing, m_CQSize);
        if (m_SQRing != nullptr) munmap(m_SQRing, m_SQSize);
        if (m_Fd >= 0) close(m_Fd);
        m_SQEs = nullptr;
        m_SQRing = m_CQRing = nullptr;
        m_Fd = -1;
    }

    pid_t m_Owner = 0;
    int m_Fd = -1;
    void *m_SQRing = nullptr, *m_CQRing = nullptr;
    size_t m_SQSize = 0, m_CQSize = 0, m_SQESize = 0;
    io_uring_sqe *m_SQEs = nullptr;
    unsigned *m_SQTail = nullptr, *m_SQMask = nullptr, *m_SQArray = nullptr;
    unsigned *m_CQHead = nullptr, *m_CQTail = nullptr, *m_CQMask = nullptr;
    io_uring_cqe *m_CQEs = nullptr;
    struct iovec m_Vectors[kEntries];
};

#endif

}  // namespace

void PosixTransfers(XQ_TRANSFER *transfers, uint32_t count, void (*one)(XQ_TRANSFER *transfer)) {
    bool taken[128];
    for (uint32_t first = 0; first < count; first += 128) {
        const uint32_t chunk = count - first < 128 ? count - first : 128;
        for (uint32_t i = 0; i < chunk; ++i) taken[i] = false;
#ifdef __linux__
        if (chunk > 1) TransferRing::OfThisThread().Run(transfers + first, chunk, taken);
#endif
        for (uint32_t i = 0; i < chunk; ++i)
            if (!taken[i]) one(&transfers[first + i]);
    }
}

void PosixSyncEach(const int *fds, uint32_t count, int *errors) {
    bool taken[128];
    for (uint32_t first = 0; first < count; first += 128) {
        const uint32_t chunk = count - first < 128 ? count - first : 128;
        for (uint32_t i = 0; i < chunk; ++i) taken[i] = false;
#ifdef __linux__
        if (chunk > 1) TransferRing::OfThisThread().Sync(fds + first, chunk, errors + first, taken);
#endif
        for (uint32_t i = 0; i < chunk; ++i) {
            if (taken[i]) continue;
            int result;
            do {
                result = fsync(fds[first + i]);
            } while (result != 0 && errno == EINTR);
            errors[first + i] = result == 0 ? 0 : errno;
        }
    }
}
