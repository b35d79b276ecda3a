#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

namespace selvano::testing {

// Whether text drawn in font shows every "x" as the face's own letter x, as
// a file name must read (a face's contextual forms may draw "13x18" as
// "13×18").
inline bool XsAsWritten(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QRawFont raw = QRawFont::fromFont(font);
    const QList<quint32> x = raw.glyphIndexesForString(QStringLiteral("x"));
    if (x.isEmpty() || x[0] == 0) return false;
    qsizetype plain = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes()) plain += glyph == x[0];
    return plain == text.count(u'x');
}

}  // namespace selvano::testing
