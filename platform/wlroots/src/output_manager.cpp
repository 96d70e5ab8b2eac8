#include "output_manager.hpp"
#include "wayland_globals.hpp"

#include <wayland-util.h>

#include <algorithm>
#include <string_view>
#include <thread>

namespace WlrootsDisplays {
namespace {

using Wire::Next;
using Wire::Request;

// The requests sent here and the events of a configuration, in the order of the protocol's
// descriptions.
constexpr std::uint16_t managerCreateConfiguration = 0;
enum ConfigurationRequest : std::uint16_t {
    configurationEnableHead,
    configurationDisableHead,
    configurationApply,
    configurationTest,
    configurationDestroy,
};
enum ConfigurationHeadRequest : std::uint16_t {
    headSetMode,
    headSetCustomMode,
    headSetPosition,
    headSetTransform,
    headSetScale,
};

std::uint32_t word(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

void append(std::vector<unsigned char>& batch, Request& request) {
    const std::vector<unsigned char>& bytes = request.bytes();
    batch.insert(batch.end(), bytes.begin(), bytes.end());
}

} // namespace

OutputManager::OutputManager(Wire::Session session, AnnouncedHeads announced)
    : session_(std::move(session)), announced_(std::move(announced)) {
    heads_ = announced_.assembled(&objects_);
}

OutputManager::~OutputManager() = default;

OutputManager::Opened OutputManager::open(const std::string& socketPath, Clock::time_point deadline,
                                          ConnectFailure& failure) {
    ManagerGlobal global;
    return open(socketPath, deadline, Clock::time_point::min(), failure, global);
}

OutputManager::Opened OutputManager::open(const std::string& socketPath, Clock::time_point deadline,
                                          ConnectFailure& failure, ManagerGlobal& global) {
    return open(socketPath, deadline, Clock::time_point::min(), failure, global);
}

OutputManager::Opened OutputManager::open(const std::string& socketPath) {
    ConnectFailure failure{};
    ManagerGlobal global;
    return open(socketPath, Clock::now() + replyTimeLimit, Clock::now() + firstLookReconnectLimit,
                failure, global);
}

namespace {

// Whether a failed first look is worth another soon: a compositor restarting (no socket yet,
// refused, or closed before it answered), until `until`.
bool tryAgain(ConnectFailure failure, Clock::time_point until) {
    const bool away = failure == ConnectFailure::noSocket || failure == ConnectFailure::refused ||
                      failure == ConnectFailure::closed;
    if (!away || Clock::now() >= until) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // restarting: soon back
    return true;
}

constexpr const char* noManager = "no zwlr_output_manager_v1";

const char* whyNotReached(ConnectFailure failure) {
    return failure == ConnectFailure::none || failure == ConnectFailure::busy
               ? "the Wayland compositor did not answer in time"
               : "no Wayland compositor answers at WAYLAND_DISPLAY";
}

} // namespace

OutputManager::Opened OutputManager::open(const std::string& socketPath, Clock::time_point deadline,
                                          Clock::time_point reconnectUntil, ConnectFailure& failure,
                                          ManagerGlobal& global) {
    for (;;) {
        AnnouncedHeads announced;
        FirstRead read = readFirstHeads(socketPath, deadline, announced, failure, global);
        if (read.look == FirstLook::described) {
            return {std::unique_ptr<OutputManager>(
                        new OutputManager(std::move(*read.session), std::move(announced))),
                    nullptr};
        }
        if (read.look == FirstLook::noManager) {
            return {nullptr, noManager};
        }
        if (!tryAgain(failure, std::min(deadline, reconnectUntil))) {
            return {nullptr, whyNotReached(failure)};
        }
    }
}

const char* OutputManager::whyNotOffered(const std::string& socketPath, ManagerGlobal& global) {
    // What the display services saw the compositor offer just before, when they handed it over:
    // not asked twice in a row. Where the manager is then comes with the first read.
    if (const auto offered = TovrelWayland::Globals::handedOver(socketPath)) {
        return std::ranges::find(*offered, std::string_view(managerInterface)) != offered->end()
                   ? nullptr
                   : noManager;
    }
    const auto deadline = Clock::now() + replyTimeLimit;
    const auto reconnectUntil = Clock::now() + firstLookReconnectLimit;
    for (;;) {
        ConnectFailure failure{};
        const FirstLook look = lookForManager(socketPath, deadline, failure, global);
        if (look == FirstLook::offered) {
            return nullptr;
        }
        if (look == FirstLook::noManager) {
            return noManager;
        }
        if (!tryAgain(failure, std::min(deadline, reconnectUntil))) {
            return whyNotReached(failure);
        }
    }
}

Next OutputManager::take(const Wire::Event& event) {
    if (event.object == configuration_ && configuration_ != 0) {
        constexpr Answer answers[] = {Answer::succeeded, Answer::failed, Answer::cancelled};
        if (event.opcode < std::size(answers)) {
            answer_ = answers[event.opcode];
        }
        return Next::more;
    }
    if (event.object == callback_ && callback_ != 0 && event.opcode == Wire::callbackDone) {
        synced_ = true;
        return Next::more;
    }
    const std::uint64_t dones = announced_.dones();
    Next next = Next::more;
    if (announced_.take(event, next) && next == Next::more && announced_.dones() != dones) {
        heads_ = announced_.assembled(&objects_);
    }
    return next; // the display's deleted ids, and whatever else: of no concern
}

bool OutputManager::readUntil(const std::function<bool()>& done, Clock::time_point deadline,
                              bool wait) {
    if (broken_) {
        return false;
    }
    if (done()) {
        return true;
    }
    session_.setDeadline(deadline);
    const auto reader = [&](const Wire::Event& event) {
        const Next next = take(event);
        if (next != Next::more) {
            return next;
        }
        return done() ? Next::done : Next::more;
    };
    const auto read = wait ? session_.readUntil(reader) : session_.readArrived(reader);
    if (!read) {
        // Silence leaves the conversation as it was; anything else ends it.
        broken_ = read.error() != Wire::Failure::unanswered || Clock::now() < deadline;
        return false;
    }
    return wait || done();
}

const HeadObjects* OutputManager::objects(CGDirectDisplayID id) const {
    for (std::size_t i = 0; i < heads_.heads.size(); ++i) {
        if (heads_.heads[i].id == id) {
            return announced_.headGone(objects_[i].head) ? nullptr : &objects_[i];
        }
    }
    return nullptr;
}

bool OutputManager::reread() {
    callback_ = newObject();
    synced_ = false;
    session_.setDeadline(Clock::now() + replyTimeLimit);
    if (!session_.send(Request(Wire::displayObject, Wire::displaySync).uint(callback_).bytes())) {
        broken_ = true;
        return false;
    }
    return readUntil([&] { return synced_; }, Clock::now() + replyTimeLimit) &&
           !announced_.finished();
}

bool OutputManager::awaitHeads(const std::function<bool(const Heads&)>& wanted,
                               std::chrono::milliseconds limit) {
    // What the compositor announced with its answer, or before it, is had already: no round trip
    // for it. A compositor may announce the new state a little after its answer.
    const auto shown = [&] { return wanted(heads_); };
    readUntil(shown, Clock::now(), false);
    if (announced_.finished() || broken_) {
        return false;
    }
    return readUntil(shown, Clock::now() + limit);
}

Answer OutputManager::send(const Configuration& configuration, bool testOnly) {
    if (broken_) {
        return Answer::noAnswer;
    }
    const auto deadline = Clock::now() + replyTimeLimit;
    // Heads announced since the last done are not in `configuration`: the compositor answers
    // cancelled for the stale serial.
    const std::uint32_t sent = newObject();
    std::vector<unsigned char> batch;
    batch.reserve(64 * (objects_.size() + 1));
    Request create(managerObject, managerCreateConfiguration);
    append(batch, create.uint(sent).uint(announced_.serial()));
    const auto enable = [&](std::uint32_t head) {
        const std::uint32_t entry = newObject();
        Request request(sent, configurationEnableHead);
        append(batch, request.uint(entry).uint(head));
        return entry;
    };
    const auto disable = [&](std::uint32_t head) {
        Request request(sent, configurationDisableHead);
        append(batch, request.uint(head));
    };
    std::vector<bool> named(objects_.size(), false);
    for (const HeadSetting& setting : configuration) {
        const HeadObjects* head = objects(setting.id);
        if (head == nullptr) {
            continue; // gone since it was read: the serial is stale and the answer cancelled
        }
        named[static_cast<std::size_t>(head - objects_.data())] = true;
        if (!setting.enabled) {
            disable(head->head);
            continue;
        }
        const std::uint32_t entry = enable(head->head);
        if (setting.mode) {
            // A mode the head lists is set as that mode; any other as a custom mode.
            const auto listed = std::ranges::find_if(head->modes, [&](const auto& mode) {
                return mode.second.sameSize(*setting.mode) &&
                       mode.second.refresh == setting.mode->refresh;
            });
            if (listed != head->modes.end()) {
                Request request(entry, headSetMode);
                append(batch, request.uint(listed->first));
            } else {
                Request request(entry, headSetCustomMode);
                append(batch, request.uint(word(setting.mode->width))
                                  .uint(word(setting.mode->height))
                                  .uint(word(setting.mode->refresh)));
            }
        }
        Request position(entry, headSetPosition);
        append(batch, position.uint(word(setting.x)).uint(word(setting.y)));
        Request transform(entry, headSetTransform);
        append(batch, transform.uint(word(setting.transform)));
        Request scale(entry, headSetScale);
        append(batch, scale.uint(word(wl_fixed_from_double(setting.scale))));
    }
    // The protocol wants every head in a configuration: those it does not name stay as they are.
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        if (named[i] || announced_.headGone(objects_[i].head)) {
            continue; // a head gone since the last done: the answer is cancelled for it anyway
        }
        if (heads_.heads[i].enabled) {
            enable(objects_[i].head);
        } else {
            disable(objects_[i].head);
        }
    }
    Request ask(sent, testOnly ? configurationTest : configurationApply);
    append(batch, ask);
    configuration_ = sent;
    answer_ = Answer::noAnswer;
    session_.setDeadline(deadline);
    if (!session_.send(batch)) {
        broken_ = true;
        return Answer::noAnswer;
    }
    readUntil([&] { return answer_ != Answer::noAnswer; }, deadline);
    const Answer answer = answer_;
    configuration_ = 0;
    // Answered, the configuration is of no more use; a late answer finds it destroyed. Sent with
    // no wait: the next request or the closing takes it along.
    if (!broken_ && !session_.send(Request(sent, configurationDestroy).bytes())) {
        broken_ = true;
    }
    return answer;
}

} // namespace WlrootsDisplays
