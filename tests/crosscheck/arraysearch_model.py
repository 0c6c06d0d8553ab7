"""A model of the array searches and the in-place sort, over elements with a
comparator answering cmp(a, b)."""

NOT_FOUND = 0x7FFFFFFFFFFFFFFF
FIRST, LAST, INSERT = 0x100, 0x200, 0x400


def core(a, loc, length, x, cmp):
    """(found index or None, hi at the end)."""
    lo, hi = loc, loc + length - 1
    while hi >= lo:
        mid = int((lo + hi) / 2) if lo + hi >= 0 else -((-(lo + hi)) // 2)
        r = cmp(a[mid], x)
        if r < 0:
            lo = mid + 1
        elif r == 0:
            return mid, hi
        else:
            hi = mid - 1
    return None, hi


def sorted_search(a, x, loc, length, options, cmp):
    found, hi = core(a, loc, length, x, cmp)
    if options & FIRST:
        if found is None:
            return NOT_FOUND
        ans = found
        for i in range(found - 1, loc - 1, -1):
            if cmp(a[found], a[i]) == 0:
                ans = i
        return ans
    if options & LAST:
        if found is None:
            return NOT_FOUND
        ans = found
        for i in range(found + 1, loc + length):
            if cmp(a[found], a[i]) == 0:
                ans = i
        return ans
    if options & INSERT:
        return found + 1 if found is not None else hi + 1
    return NOT_FOUND


def find_in_range(a, x, loc, length):
    if length == 0 or loc + length > (1 << 64) - 1:
        return NOT_FOUND
    for i in range(loc, loc + length):
        if a[i] == x:
            return i
    return NOT_FOUND


def is_sorted(a, cmp):
    return all(cmp(a[i], a[i + 1]) < 1 for i in range(len(a) - 1))


def quicksort(a, cmp):
    """The described quicksort, in place."""
    def part(first, last):
        while first < last:
            pivot = a[(first + last) // 2]
            i, j = first, last
            while i <= j:
                while cmp(a[i], pivot) < 0:
                    i += 1
                while cmp(a[j], pivot) >= 1:
                    j -= 1
                if i <= j:
                    a[i], a[j] = a[j], a[i]
                    i += 1
                    j -= 1
            part(first, j)
            first = i
    if a:
        part(0, len(a) - 1)
    return a
