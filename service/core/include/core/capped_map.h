#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <map>
#include <utility>

namespace core {

// A map that holds at most `cap` entries: putting one more forgets the one
// put longest ago. For memories whose keys come from outside (made-up web
// origins, say), where forgetting an old entry costs a repeated question or
// warning but keeping them all would cost memory without bound.
template <typename Key, typename Value> class CappedMap {
public:
    explicit CappedMap(std::size_t cap) : cap_(cap) {}

    const Value* find(const Key& key) const {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second.value;
    }

    // Puts or replaces `key`, which counts as the newest entry from now on.
    // Returns whether the key was new.
    bool put(const Key& key, Value value) {
        const bool fresh = erase(key) == 0;
        if (cap_ == 0)
            return fresh;
        while (entries_.size() >= cap_) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(key);
        entries_.emplace(key, Entry{std::move(value), std::prev(order_.end())});
        return fresh;
    }

    std::size_t erase(const Key& key) {
        const auto it = entries_.find(key);
        if (it == entries_.end())
            return 0;
        order_.erase(it->second.place);
        entries_.erase(it);
        return 1;
    }

    // Forgets every entry whose value satisfies `stale`.
    template <typename Predicate> void eraseIf(Predicate stale) {
        for (auto it = order_.begin(); it != order_.end();) {
            const auto entry = entries_.find(*it);
            if (stale(std::as_const(entry->second.value))) {
                entries_.erase(entry);
                it = order_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Value value;
        typename std::list<Key>::iterator place;
    };

    std::size_t cap_;
    std::map<Key, Entry> entries_;
    // Oldest first.
    std::list<Key> order_;
};

} // namespace core
