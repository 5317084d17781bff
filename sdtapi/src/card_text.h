#pragma once

#include <string>

namespace sdtapi_sim {

// The nine text fields of a card's base record, as the configuration gives them.
struct CardText {
    std::u16string name;
    std::u16string sex;
    std::u16string folk;
    std::u16string birthday;
    std::u16string addr;
    std::u16string id;
    std::u16string issue;
    std::u16string begin;
    std::u16string end;

    bool operator==(const CardText&) const = default;
};

// A made-up card, served when the configuration names none; nothing in it
// belongs to a real person or place.
CardText demoCard();

} // namespace sdtapi_sim
