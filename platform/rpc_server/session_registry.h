#pragma once
// The live connections of a server, and who makes room for whom. A connection that has not yet sent a
// whole request head is "waiting": it costs a slot and has given nothing. One address holds at most a
// few waiting connections, and when every slot is taken a new connection closes the oldest waiting one
// of any address. A connection that has sent a request head is never closed for room.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace dimesc::net {

class RegisteredSession {
  public:
    virtual ~RegisteredSession() = default;
    virtual void stopIfIdle() = 0;   // on stop: a connection with no call in flight closes now
    virtual void forceClose() = 0;   // after the stop grace: every connection closes
    virtual void closeForRoom() = 0; // a newer connection needs its slot
};

struct RoomLimits {
    std::size_t maxConnections = 1024;
    std::size_t maxWaitingPerAddress = 64;
};

class SessionRegistry {
  public:
    explicit SessionRegistry(RoomLimits limits) : limits_(limits) {}
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    // Called after a member leaves, outside the lock: the listener may take new connections again.
    void setOnLeave(std::function<void()> onLeave) { onLeave_ = std::move(onLeave); }

    // Whether a new connection could be taken now, by a free slot or by closing a waiting one.
    bool hasRoom() const;
    // Enters a new connection from `address` (exempt: a trusted proxy, free of the per-address bound)
    // and closes the connections that must make room for it.
    void add(RegisteredSession* session, std::weak_ptr<RegisteredSession> self, const std::string& address,
             bool exempt);
    // The connection sent a whole request head: from now on it keeps its slot.
    void requested(RegisteredSession* session);
    void remove(RegisteredSession* session);

    std::size_t size() const;
    std::size_t waitingOf(const std::string& address) const;
    void each(void (RegisteredSession::*action)());
    // True when every member left within `patience`.
    bool waitEmpty(std::chrono::milliseconds patience);

  private:
    struct Member {
        std::weak_ptr<RegisteredSession> self;
        std::string address;
        std::uint64_t age = 0;
        bool waiting = true;
        bool exempt = false;
        bool leaving = false; // closed for room; its slot is taken already
    };

    std::size_t holding() const { return members_.size() - leaving_; }
    void stopWaiting(Member& member);
    // Takes the member out of the waiting lists and asks it to close; false when there was none.
    void evict(std::map<std::uint64_t, RegisteredSession*>& from,
               std::vector<std::shared_ptr<RegisteredSession>>& closing);

    const RoomLimits limits_;
    std::function<void()> onLeave_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<RegisteredSession*, Member> members_;
    std::map<std::uint64_t, RegisteredSession*> waiting_; // by age, oldest first
    std::unordered_map<std::string, std::map<std::uint64_t, RegisteredSession*>> waitingByAddress_;
    std::size_t leaving_ = 0;
    std::uint64_t nextAge_ = 0;
};

} // namespace dimesc::net
