/*
 * Both dataset forms build their delta as a TClientDataSet through BuildDeltaInto and copy another
 * dataset through its CopyInto, skipping a copy onto itself.
 */
#include "link/dataset/ClientDataSet.h"

namespace marlox {

TClientDataSet TClientDataSet::Delta() const
{
    TClientDataSet delta;
    BuildDeltaInto(delta);
    return delta;
}

void TClientDataSet::CopyFrom(const TDataSetCore& source)
{
    if (&source != this)
        source.CopyInto(*this);
}

TClientDataSet TFDMemTable::Delta() const
{
    TClientDataSet delta;
    BuildDeltaInto(delta);
    return delta;
}

void TFDMemTable::CopyFrom(const TDataSetCore& source)
{
    if (&source != this)
        source.CopyInto(*this);
}

}  // namespace marlox
