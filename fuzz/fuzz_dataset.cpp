// A dataset loaded from any packet and then edited as a screen would, with the changes taken as a delta
// and applied back: the packet on the input's first line, then one edit per byte. Whatever the packet
// and the edits, the dataset raises only its own errors, its delta goes through the wire and back
// unchanged, and applying the delta to the loaded rows gives the rows the dataset holds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codec/codec.h"
#include "platform/data/client_dataset.h"

namespace data = dimesc::data;
namespace net = dimesc::net;

namespace {

void edit(data::TClientDataSet& set, std::uint8_t op) {
    const int fields = set.FieldCount();
    switch (op % 10) {
    case 0:
        set.Append();
        break;
    case 1:
        set.Insert();
        break;
    case 2:
        set.Edit();
        break;
    case 3:
        set.Post();
        break;
    case 4:
        set.Cancel();
        break;
    case 5:
        set.Delete();
        break;
    case 6:
        set.Next();
        break;
    case 7:
        set.First();
        break;
    case 8:
        if (fields > 0) {
            set.Fields()[static_cast<std::size_t>(op / 10 % fields)]->setAsString(std::string(op / 40, 'x'));
        }
        break;
    case 9:
        if (fields > 0) {
            set.Fields()[static_cast<std::size_t>(op / 10 % fields)]->Clear();
        }
        break;
    }
}

// The rows the delta's changes make of `rows`: a modify and a delete name the first row equal to their old
// row, an insert adds its new row at the end.
std::vector<data::Row> applied(std::vector<data::Row> rows, const data::DeltaPacket& delta) {
    for (const data::Change& change : delta.changes) {
        if (change.op == data::ChangeOp::Insert) {
            rows.push_back(change.newRow);
            continue;
        }
        const auto it = std::find(rows.begin(), rows.end(), change.oldRow);
        if (it == rows.end()) {
            __builtin_trap(); // a change of a row that was never loaded
        }
        if (change.op == data::ChangeOp::Modify) {
            *it = change.newRow;
        } else {
            rows.erase(it);
        }
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const std::size_t newline = input.find('\n');
    const std::string_view packetText = input.substr(0, newline);
    const std::string_view edits = newline == std::string_view::npos ? "" : input.substr(newline + 1);
    data::Variant packet;
    try {
        packet = net::decodeValue(packetText);
    } catch (const net::EWireError&) {
        return 0;
    }
    if (packet.kind() != data::Variant::Kind::Packet) {
        return 0;
    }
    data::TClientDataSet set("cdsFuzz");
    try {
        set.setData(packet);
    } catch (const data::EDatabaseError&) {
        return 0;
    }
    const std::vector<data::Row> loaded = set.Data().rows;
    for (const char op : edits) {
        try {
            edit(set, static_cast<std::uint8_t>(op));
        } catch (const data::EDatabaseError&) {
        } catch (const data::EVariantError&) {
            // A text that is no value of its field's type is refused, as a person typing it would be.
        }
    }
    try {
        set.Post();
    } catch (const data::EDatabaseError&) {
        set.Cancel();
    }
    const data::DeltaPacket delta = set.Delta();
    const data::Variant wire = net::decodeValue(net::encodeValue(data::Variant(delta)));
    if (!(wire.asDelta() == delta)) {
        __builtin_trap();
    }
    std::vector<data::Row> now = set.Data().rows;
    std::vector<data::Row> replayed = applied(loaded, delta);
    std::sort(now.begin(), now.end());
    std::sort(replayed.begin(), replayed.end());
    if (now != replayed) {
        __builtin_trap();
    }
    return 0;
}
