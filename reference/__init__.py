"""The pure-Python form of each valkin module's contract.

``reference.<module>`` defines the same classes, operations, signatures,
fallbacks and error texts as ``valkin.bases.<module>``, in plain Python and
written from the documented behaviour, not from the native code. Two users
rely on it:

- the tests: ``tests/test_differential.py`` makes the same random calls on
  each native operation and on its counterpart here and requires equal results
  and errors, and single tests compare with it where the contract is easiest
  read in Python (``tests/test_runtime.py``, ``tests/test_invoker.py``,
  ``tests/test_tempora.py``);
- the benchmarks: ``benchmarks/run.py`` times each native operation against
  its counterpart here, the baseline of every ratio.

A change of behaviour in a module is made here too, so that both keep
measuring against the contract as it is. Nothing here is part of the
installed package; the tests and the benchmark runner put the repository root
on ``sys.path`` to import it.
"""
