// The transactions a display back end has begun and not yet completed or cancelled. A handle
// given to a caller is the transaction's address; one that is not open here is refused.
#pragma once

#include <mutex>
#include <unordered_set>

#include <CoreGraphics/CoreGraphics.h>

namespace StandinDisplays {

template <typename Transaction>
class OpenTransactions {
public:
    Transaction* open() {
        auto* transaction = new Transaction;
        const std::lock_guard lock(mutex_);
        open_.insert(transaction);
        return transaction;
    }
    Transaction* find(CGDisplayConfigRef config) {
        const std::lock_guard lock(mutex_);
        const auto found = open_.find(reinterpret_cast<Transaction*>(config));
        return found == open_.end() ? nullptr : *found;
    }
    void close(Transaction* transaction) {
        {
            const std::lock_guard lock(mutex_);
            open_.erase(transaction);
        }
        delete transaction;
    }

private:
    std::mutex mutex_;
    std::unordered_set<Transaction*> open_;
};

} // namespace StandinDisplays
