/*
 * Builds the text of the tooltips and boxes from what is known of each side. FigureFacts lists a
 * length and its figures. JoinedFigures derives the joined file's figures from both halves, and
 * JoinedFacts appends the chip rows from ChipFacts. Tabbed lines go to boxes and tables; plain
 * ones go to a side's tooltip.
 */
#include "join/FactsText.h"

#include "join/ChipFacts.h"
#include "platform/vcl/SysUtils.h"
#include "resources/StringTable.h"

namespace {

// A file's length under `lengthLabel`, then its sum, CRC-32 and, for a side,
// SHA-1: each as known, or said to be still being computed; none where the
// file will never be summed.
TFactList FigureFacts(const QString& lengthLabel, const TKnownChecksums& known, bool withSha1)
{
    TFactList facts {{lengthLabel, BytesText(known.length)}};
    // With no sums and none coming, only the length is shown.
    if (!known.sums && !known.summing)
        return facts;
    const QString computing = LoadStr(STR_FACTS_COMPUTING);
    facts << TFact {LoadStr(STR_FACTS_SUM), known.sums ? SumText(known.sums->sum) : computing}
          << TFact {QStringLiteral("CRC-32"), known.sums ? HexText(known.sums->crc32, 8) : computing};
    // The SHA-1 row appears only for sides, and only when it is known or still being computed.
    if (withSha1 && (known.Sha1Known() || known.summing))
        facts << TFact {QStringLiteral("SHA-1"), known.Sha1Known() ? QString::fromLatin1(known.sums->sha1.toHex()) : computing};
    return facts;
}

// The joined file's figures, from its halves' once both are known.
TKnownChecksums JoinedFigures(qint64 joinedLength, const TKnownChecksums& off, const TKnownChecksums& on)
{
    TKnownChecksums joined;
    joined.length = joinedLength;
    // Halves are combined only when their lengths add up to the joined length; otherwise
    // "computing" is shown only while both sides have or await sums, so a side that never gets
    // sums removes the joined figures.
    if (off.sums && on.sums && off.length + on.length == joinedLength)
        joined.sums = JoinedChecksums(*off.sums, *on.sums);
    else
        joined.summing = (off.sums || off.summing) && (on.sums || on.summing);
    return joined;
}

TFactList JoinedFacts(qint64 joinedLength, const TKnownChecksums& off, const TKnownChecksums& on)
{
    const TKnownChecksums joined = JoinedFigures(joinedLength, off, on);
    // The sum is passed on only once known, so ChipFacts adds the padded sum only then.
    return FigureFacts(LoadStr(STR_FACTS_JOINED), joined, false)
        + ChipFacts(joinedLength, joined.sums ? std::optional<quint32>(joined.sums->sum) : std::nullopt);
}

} // namespace

QString SideFactsText(const TKnownChecksums& side)
{
    // The SHA-1 is included, but lines use ": " as the tooltip reads them as text.
    return FactLines(FigureFacts(LoadStr(STR_FACTS_LENGTH), side, true), false);
}

QString JoinedFactsText(qint64 joinedLength, const TKnownChecksums& off, const TKnownChecksums& on)
{
    return FactLines(JoinedFacts(joinedLength, off, on), true);
}

QString JoinDoneFactsText(qint64 joinedLength, const TKnownChecksums& off, const TKnownChecksums& on)
{
    // Each empty fact prints as a blank line between the groups.
    const TFactList facts = JoinedFacts(joinedLength, off, on) + TFactList {{}}
        + FigureFacts(LoadStr(STR_FACTS_OFF_FILE), off, true) + TFactList {{}}
        + FigureFacts(LoadStr(STR_FACTS_ON_FILE), on, true);
    return FactLines(facts, true);
}

QString MismatchFactsText(qint64 offLength, qint64 onLength)
{
    // The difference is taken from the longer length, so it is never negative.
    const bool offLonger = offLength > onLength;
    const TFactList facts {
        {LoadStr(STR_FACTS_OFF_FILE), BytesText(offLength)},
        {LoadStr(STR_FACTS_ON_FILE), BytesText(onLength)},
        {LoadStrFilled(STR_FACTS_LONGER, {offLonger ? QStringLiteral("OFF") : QStringLiteral("ON"),
                                          BytesText(offLonger ? offLength - onLength : onLength - offLength)}), {}}};
    return FactLines(facts, true);
}
