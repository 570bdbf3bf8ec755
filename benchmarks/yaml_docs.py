"""Configuration-like YAML documents of a chosen size, for the YAML benchmarks.

Each service section has block mappings and lists, comments, plain, quoted
and block scalars, numbers, booleans, nulls, dates and timestamps; the
defaults are anchored once and merged into every section.
"""

import random

HEAD = """\
# Service configuration
version: 3
generated: 2025-06-25 08:30:00
defaults: &defaults
  retries: 3
  timeout: 2.5
  enabled: yes
  owner: ~
  tags: [base, shared]

"""

SECTION = """\
service_{i}:
  <<: *defaults
  name: "service {i} – 服务"
  description: >
    Handles {word} requests for region {region}
    and keeps a cache of {n} entries.
  endpoint: https://svc{i}.example.com:8443/api/v1
  port: {port}
  weight: {weight}
  enabled: {enabled}
  started: 2024-{month:02d}-{day:02d}
  updated: 2025-01-{day:02d}T12:{minute:02d}:05Z
  owner: null
  note: '{word}: it''s # not a comment'
  limits: {{cpu: {cpu}, memory: {n}Mi}}
  hosts:
    - host{i}a.internal   # primary
    - host{i}b.internal
    - "10.0.{octet}.{i_mod}"
  script: |
    set -e
    run --id {i} --mode {word}
  stages:
    - name: build
      timeout: {n}
      retry: false
    - name: deploy
      when: on
      targets: [{word}, staging, prod]

"""

WORDS = ["read", "write", "batch", "stream", "auth", "search", "report", "sync"]


def config_text(size, seed=0):
    """A document of about `size` characters (at least one section)."""
    rng = random.Random(seed)
    parts = [HEAD]
    total = len(HEAD)
    i = 0
    while total < size or i == 0:
        part = SECTION.format(
            i=i, word=rng.choice(WORDS), region=rng.choice(["eu", "us", "ap"]), n=rng.randrange(10, 100_000),
            port=rng.randrange(1024, 65535), weight=round(rng.random() * 10, 3),
            enabled=rng.choice(["true", "false", "yes", "no"]), month=rng.randrange(1, 13),
            day=rng.randrange(1, 29), minute=rng.randrange(60), cpu=rng.randrange(1, 64),
            octet=rng.randrange(256), i_mod=i % 256)
        parts.append(part)
        total += len(part)
        i += 1
    return "".join(parts)
