"""The one lock around every call into the library, whose contract is "call from one thread".

Threads get it in the order they asked for it: a Port that reads or writes in slices lets go
of it between slices, and a thread that waited meanwhile goes first, so that a reader and a
writer on one port both make progress (a plain lock would go back to the thread that has
just released it, over and over).
"""

import collections
import threading


class LibraryLock:
    """A reentrant lock handed over to its waiters first come, first served."""

    def __init__(self):
        self._guard = threading.Lock()  # over the fields below
        self._owner = None
        self._depth = 0
        self._waiting = collections.deque()  # (thread id, gate) in the order they came

    def __enter__(self):
        me = threading.get_ident()
        with self._guard:
            if self._owner == me:
                self._depth += 1
                return self
            if self._owner is None and not self._waiting:
                self._owner, self._depth = me, 1
                return self
            gate = threading.Lock()
            gate.acquire()
            entry = (me, gate)
            self._waiting.append(entry)
        try:
            gate.acquire()  # released by the owner that hands over to this thread
        except BaseException:  # Ctrl-C while waiting: leave the queue, or pass the lock on
            with self._guard:
                if entry in self._waiting:
                    self._waiting.remove(entry)
                    raise
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        with self._guard:
            self._depth -= 1
            if self._depth:
                return
            if self._waiting:
                self._owner, gate = self._waiting.popleft()
                self._depth = 1
                gate.release()
            else:
                self._owner = None
