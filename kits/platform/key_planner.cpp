/*
 * Plans strokes on a private copy of the keyboard map. setLayout comes first: it stores the map
 * and picks the spare codes. nextRun then tries, for each character, a key of the layout, a spare
 * key as mapped now, a free level on a key this run maps, and last a spare key of its own.
 * Re-mappings enter the copy at once, so later look-ups see them; the caller must make the same
 * change on the server before sending the run's strokes. Comparing lastChange with changes_ tells
 * which keys were pressed since the latest change.
 */
#include "kits/platform/key_planner.h"

#include <xkbcommon/xkbcommon.h>

#include <QSet>
#include <algorithm>
#include <climits>

namespace {

// Modifier bits as X numbers them; the bit position is also the index into modifierKeys, so
// Shift's keys are modifierKeys[0].
constexpr unsigned int kShift = 1u << 0;
constexpr unsigned int kLock = 1u << 1;
constexpr quint32 kNoSymbol = 0;
constexpr quint32 kReturn = 0xff0d;
constexpr quint32 kTab = 0xff09;

// A symbol without case comes back unchanged from both conversions: "a" gives 0x61 and 0x41, "1"
// gives 0x31 twice.
bool hasCase(quint32 sym) {
    return xkb_keysym_to_lower(sym) != xkb_keysym_to_upper(sym);
}

// The match is exact within the type's mask. A combination that no entry lists means level 0, so a
// type listing Shift and Lock singly gives level 0 for both together.
int levelFor(const KeyboardLayout::Type& type, unsigned int mods) {
    const unsigned int relevant = mods & type.mask;
    for (const auto& e : type.entries) {
        if (e.mods == relevant) {
            return e.level;
        }
    }
    return 0;
}

}  // namespace

// A key whose groups hold nothing but kNoSymbol counts as empty too, so it can serve as a spare.
bool KeyboardLayout::isEmpty(int code) const {
    for (const Group& g : keys.at(code).groups) {
        for (quint32 s : g.syms) {
            if (s != kNoSymbol) {
                return false;
            }
        }
    }
    return true;
}

quint32 KeyboardLayout::symbolFor(int code, unsigned int downMods) const {
    const Key& key = keys.at(code);
    if (key.groups.isEmpty()) {
        return kNoSymbol;
    }
    // A group number beyond the key's own wraps round: group 2 on a key with two groups reads
    // group 0.
    const Group& g = key.groups.at(group % key.groups.size());
    if (g.type < 0 || g.type >= types.size()) {
        return kNoSymbol;
    }
    const Type& type = types.at(g.type);
    const unsigned int effective = mods | downMods;
    int level = levelFor(type, effective);
    if (level >= g.syms.size()) {
        level = 0;
    }
    quint32 sym = g.syms.isEmpty() ? kNoSymbol : g.syms.at(level);
    // Caps Lock that the key type does not use turns the symbol to upper case.
    if ((effective & kLock) && !(type.mask & kLock)) {
        sym = xkb_keysym_to_upper(sym);
    }
    return sym;
}

quint32 KeyPlanner::keysymFor(uint cp) {
    if (cp == '\n' || cp == '\r') {
        return kReturn;
    }
    if (cp == '\t') {
        return kTab;
    }
    // Control characters, surrogates and values past the end of Unicode have no key; nextRun
    // passes over them without listing them as dropped.
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) {
        return kNoSymbol;
    }
    return xkb_utf32_to_keysym(cp);
}

// A code is spare if it is empty in the new map or was spare and still carries what the planner
// last recorded. One that something else has filled since is let go, so its new symbols are left
// alone. The comparison needs the old layout_ and lent_, so both are replaced only after the loop.
void KeyPlanner::setLayout(const KeyboardLayout& layout) {
    QVector<Lent> keep;
    for (int code = layout.minKey; code <= layout.maxKey; ++code) {
        const auto was = std::find_if(lent_.begin(), lent_.end(),
                                      [code](const Lent& l) { return l.code == code; });
        const bool known = was != lent_.end();
        bool same = false;
        if (known) {
            const auto& a = layout_.keys.at(code).groups;
            const auto& b = layout.keys.at(code).groups;
            same = a.size() == b.size();
            for (int g = 0; same && g < a.size(); ++g) {
                same = a[g].type == b[g].type && a[g].syms == b[g].syms;
            }
        }
        if (same || layout.isEmpty(code)) {
            keep.append(Lent{static_cast<quint8>(code), known ? was->lastChange : -1});
        }
    }
    // The highest codes first: the lowest ones are the keys of real keyboards.
    std::reverse(keep.begin(), keep.end());
    lent_ = keep;
    layout_ = layout;
    // Cached strokes, and cached misses, hold only for the map they were found on.
    staticCache_.clear();
    staticStrokes_.clear();
}

// The fewest modifier keys that bring code to sym given the modifiers in effect. Lock is never
// pressed (it toggles), and a stroke counts only when the key decodes to sym with it.
bool KeyPlanner::strokeOn(int code, quint32 sym, KeyStroke* out) const {
    const auto& key = layout_.keys.at(code);
    if (key.groups.isEmpty()) {
        return false;
    }
    const auto& g = key.groups.at(layout_.group % key.groups.size());
    if (!g.syms.contains(sym) || g.type < 0 || g.type >= layout_.types.size()) {
        return false;
    }
    const auto& type = layout_.types.at(g.type);
    // Holding nothing extra is tried first, and the strict comparison below keeps it on a tie.
    QVector<unsigned int> candidates{0};
    for (const auto& e : type.entries) {
        candidates.append(e.mods & ~kLock);
    }
    int best = INT_MAX;
    for (unsigned int extra : candidates) {
        if (layout_.symbolFor(code, extra) != sym) {
            continue;
        }
        // Modifiers already in effect need no key, and none can be taken away. With Caps Lock on
        // and a type that lists Shift and Lock singly, "A" needs no modifier key, while "a" needs
        // Shift, as both together fall back to level 0.
        const unsigned int toPress = extra & ~layout_.mods;
        QVector<quint8> mods;
        bool ok = true;
        for (int bit = 0; bit < 8 && ok; ++bit) {
            if (toPress & (1u << bit)) {
                // A level that needs a modifier no key sets cannot be reached, so this candidate
                // is given up.
                ok = !layout_.modifierKeys[bit].isEmpty();
                if (ok) {
                    mods.append(layout_.modifierKeys[bit].first());
                }
            }
        }
        if (ok && mods.size() < best) {
            best = mods.size();
            out->code = static_cast<quint8>(code);
            out->modifiers = mods;
        }
    }
    return best != INT_MAX;
}

// Spare codes are left out because their symbols change from run to run, while the cache lives
// until the next setLayout. Misses are stored as -1, so a missing symbol costs one scan of the
// keys. With equal modifier counts the lowest code wins.
bool KeyPlanner::findStatic(quint32 sym, KeyStroke* out) {
    auto it = staticCache_.constFind(sym);
    if (it == staticCache_.constEnd()) {
        // Until the scan ends, found is only a flag (-1 none, 0 some); after it, the index into
        // staticStrokes_.
        int found = -1;
        KeyStroke best;
        for (int code = layout_.minKey; code <= layout_.maxKey; ++code) {
            const bool spare = std::any_of(lent_.begin(), lent_.end(),
                                           [code](const Lent& l) { return l.code == code; });
            KeyStroke s;
            if (!spare && strokeOn(code, sym, &s) &&
                (found < 0 || s.modifiers.size() < best.modifiers.size())) {
                best = s;
                found = 0;
            }
        }
        if (found == 0) {
            found = staticStrokes_.size();
            staticStrokes_.append(best);
        }
        it = staticCache_.insert(sym, found);
    }
    if (*it < 0) {
        return false;
    }
    *out = staticStrokes_.at(*it);
    return true;
}

void KeyPlanner::apply(const KeyAssignment& a) {
    auto& key = layout_.keys[a.code];
    key.groups.clear();
    if (!a.syms.isEmpty()) {
        key.groups.append(KeyboardLayout::Group{a.type, a.syms});
    }
}

// Puts sym on the next free level of a key this change maps to characters without case, if every
// symbol on it still types right afterwards.
bool KeyPlanner::widen(KeyAssignment* a, quint32 sym, KeyStroke* stroke) {
    for (quint32 s : a->syms) {
        if (s != kNoSymbol && hasCase(s)) {
            return false;
        }
    }
    // Levels fill in order. Four caseless symbols p, q, r, s grow one key from {p} to {p, q}, then
    // {p, q, r, none} and {p, q, r, s}; a fifth is refused.
    KeyAssignment wider = *a;
    if (a->type == KeyboardLayout::OneLevel) {
        wider.type = KeyboardLayout::TwoLevel;
        wider.syms = {a->syms.at(0), sym};
    } else if (a->type == KeyboardLayout::TwoLevel && layout_.fourLevelType >= 0) {
        wider.type = layout_.fourLevelType;
        wider.syms = {a->syms.at(0), a->syms.at(1), sym, kNoSymbol};
    } else if (a->type == layout_.fourLevelType && a->syms.size() == 4 &&
               a->syms.at(3) == kNoSymbol) {
        wider.syms[3] = sym;
    } else {
        return false;
    }
    // strokeOn reads layout_, so the wider mapping is put there for the trial and the old one put
    // back if any symbol fails.
    apply(wider);
    bool ok = strokeOn(a->code, sym, stroke);
    for (quint32 s : a->syms) {
        KeyStroke other;
        ok = ok && (s == kNoSymbol || strokeOn(a->code, s, &other));
    }
    if (!ok) {
        apply(*a);
        return false;
    }
    *a = wider;
    return true;
}

TypingRun KeyPlanner::nextRun(const QVector<uint>& text, int from) {
    TypingRun run;
    run.end = from;
    QSet<int> used;           // lent codes this run presses as they are
    QHash<int, int> changed;  // code -> index in run.change
    // Codes to re-map, best first: never pressed, then pressed before the latest change (least
    // recently first), then pressed since it.
    QVector<Lent> order = lent_;
    // Equal entries keep the order of lent_, so the highest codes are still taken first.
    std::stable_sort(order.begin(), order.end(), [this](const Lent& a, const Lent& b) {
        const bool aEmpty = a.lastChange < 0 && layout_.isEmpty(a.code);
        const bool bEmpty = b.lastChange < 0 && layout_.isEmpty(b.code);
        if (aEmpty != bEmpty) {
            return aEmpty;
        }
        return a.lastChange < b.lastChange;
    });
    int next = 0;
    const bool canShift = !layout_.modifierKeys[0].isEmpty() && !(layout_.mods & kShift);

    for (int i = from; i < text.size(); ++i) {
        if (run.strokes.size() >= kMaxStrokesPerRun) {
            break;
        }
        const uint cp = text.at(i);
        // "\r\n" is one line break.
        if (cp == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n') {
            run.end = i + 1;
            continue;
        }
        const quint32 sym = keysymFor(cp);
        if (sym == kNoSymbol) {
            run.end = i + 1;
            continue;
        }
        KeyStroke stroke;
        if (findStatic(sym, &stroke)) {
            run.strokes.append(stroke);
            run.end = i + 1;
            continue;
        }
        // On a lent key as it is now, this run's change included.
        bool done = false;
        for (const Lent& l : lent_) {
            if (strokeOn(l.code, sym, &stroke)) {
                // The run's change is made before its first stroke, so re-mapping this key later
                // in the run would alter a character already planned on it.
                used.insert(l.code);
                done = true;
                break;
            }
        }
        // A free level of a key this change maps already: the shift level, then the AltGr ones.
        if (!done && canShift && !hasCase(sym)) {
            for (KeyAssignment& a : run.change) {
                if (widen(&a, sym, &stroke)) {
                    done = true;
                    break;
                }
            }
        }
        // A spare key of its own.
        if (!done) {
            while (next < order.size() &&
                   (used.contains(order[next].code) || changed.contains(order[next].code))) {
                ++next;
            }
            if (next < order.size()) {
                const Lent& l = order[next++];
                KeyAssignment a;
                a.code = l.code;
                if (hasCase(sym)) {
                    a.type = KeyboardLayout::Alphabetic;
                    // Both forms are mapped at once, so the other case, when it turns up, is found
                    // on this key and takes no second spare.
                    a.syms = {xkb_keysym_to_lower(sym), xkb_keysym_to_upper(sym)};
                } else {
                    a.syms = {sym};
                }
                // changes_ does not count this run's change yet. If it is 3, a key stamped 3 was
                // pressed after change 3 and needs the wait; one stamped 2 does not.
                if (l.lastChange >= 0 && l.lastChange == changes_) {
                    run.restFirst = true;
                }
                apply(a);
                changed.insert(a.code, run.change.size());
                run.change.append(a);
                // This can still fail: a capital without Caps Lock needs a Shift key, and if the
                // map has none the character is dropped.
                done = strokeOn(a.code, sym, &stroke);
            } else if (!run.strokes.isEmpty() || !run.change.isEmpty()) {
                // The character stays beyond run.end and is tried again in a new run. A run with
                // no strokes and no change does not stop here but drops the character, so end
                // moves on and the caller's loop cannot stall.
                break;  // every spare key is taken in this run: the next run goes on here
            }
        }
        if (done) {
            run.strokes.append(stroke);
        } else {
            run.dropped.append(cp);
        }
        run.end = i + 1;
    }
    // Counted after the loop, which compares with the old number, and before the stamping below,
    // so keys of this run carry the number of its own change.
    if (!run.change.isEmpty()) {
        ++changes_;
    }
    for (Lent& l : lent_) {
        if (used.contains(l.code) || changed.contains(l.code)) {
            l.lastChange = changes_;
        }
    }
    return run;
}

bool KeyPlanner::hasLent() const {
    return std::any_of(lent_.begin(), lent_.end(),
                       [this](const Lent& l) { return !layout_.isEmpty(l.code); });
}

bool KeyPlanner::isLent(int code) const {
    return std::any_of(lent_.begin(), lent_.end(),
                       [code](const Lent& l) { return l.code == code; });
}

// An assignment without symbols means "empty this key". Resetting lastChange puts the codes back
// among the never pressed, first in line for the next text. With nothing lent the result is empty
// and changes_ stays.
QVector<KeyAssignment> KeyPlanner::releaseAll() {
    QVector<KeyAssignment> change;
    for (Lent& l : lent_) {
        if (!layout_.isEmpty(l.code)) {
            KeyAssignment a;
            a.code = l.code;
            change.append(a);
            apply(a);
        }
        l.lastChange = -1;
    }
    if (!change.isEmpty()) {
        ++changes_;
    }
    return change;
}
