// Ordering of names that ignores the letter case.
#ifndef OTHER_CASEINSENSITIVECOMPARE_H
#define OTHER_CASEINSENSITIVECOMPARE_H

#include <strings.h>

#include <string>

namespace Other {

struct CaseInsensitiveCompare
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

}  // namespace Other

#endif
