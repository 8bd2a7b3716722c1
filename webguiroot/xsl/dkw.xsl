<?xml version="1.0" encoding="UTF-8"?>
<!-- Disk health: for every disk its S.M.A.R.T. or SCSI health table, its
     temperature and bad-sector state, and the switch of its failure
     reporting; the temperature threshold of every disk. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="page" select="/zem_morvane_page"/>

  <xsl:template name="state">
    <xsl:param name="label"/>
    <xsl:param name="node"/>
    <xsl:param name="class"/>
    <xsl:param name="unit" select="''"/>
    <tr class="{$class}">
      <td><xsl:value-of select="$label"/></td>
      <td class="value">
        <xsl:if test="$node/@critical = 1"><xsl:attribute name="class">value critical</xsl:attribute></xsl:if>
        <xsl:value-of select="$node/value"/><xsl:value-of select="$unit"/>
        <xsl:if test="$node/@critical = 1"><xsl:text> (critical)</xsl:text></xsl:if>
      </td>
    </tr>
  </xsl:template>

  <xsl:template name="switch">
    <xsl:param name="info"/>
    <xsl:param name="func"/>
    <xsl:param name="label"/>
    <form method="post" action="dkw.cgi" class="command {$func}">
      <input type="hidden" name="userid" value="{$uid}"/>
      <input type="hidden" name="func" value="{$func}"/>
      <input type="hidden" name="devid" value="{$info/disk_id}"/>
      <input type="submit" value="{$label}"/>
    </form>
  </xsl:template>

  <xsl:template match="dsk_info">
    <xsl:variable name="info" select="smart_info | smart_info2"/>
    <div class="box disk" id="{$info/disk_id}">
      <h2>
        <xsl:value-of select="$info/disk_name"/>
        <xsl:text> </xsl:text>
        <span class="model"><xsl:value-of select="$info/model"/></span>
      </h2>
      <table class="list properties">
        <tr><td>Controller</td><td class="ctlid"><xsl:value-of select="ctlid"/></td></tr>
        <tr><td>Port</td><td class="port"><xsl:value-of select="port"/></td></tr>
        <tr><td>Serial number</td><td class="serial"><xsl:value-of select="dskmodel"/></td></tr>
        <tr>
          <td>Arrays</td>
          <td class="members">
            <xsl:for-each select="raidmember/member">
              <xsl:if test="position() &gt; 1"><xsl:text>, </xsl:text></xsl:if>
              <xsl:value-of select="."/>
            </xsl:for-each>
            <xsl:if test="not(raidmember/member)">-</xsl:if>
          </td>
        </tr>
        <tr>
          <td>
            <xsl:choose>
              <xsl:when test="smart_info2">Failure reporting</xsl:when>
              <xsl:otherwise>S.M.A.R.T.</xsl:otherwise>
            </xsl:choose>
          </td>
          <td class="enable">
            <xsl:choose>
              <xsl:when test="$info/enable = 'true'">Enabled</xsl:when>
              <xsl:otherwise>Disabled</xsl:otherwise>
            </xsl:choose>
          </td>
        </tr>
        <xsl:if test="$info/status">
          <tr>
            <td>Status</td>
            <td class="status">
              <xsl:value-of select="$info/status"/>
              <xsl:if test="$info/ascStr"><xsl:text>: </xsl:text><xsl:value-of select="$info/ascStr"/></xsl:if>
            </td>
          </tr>
        </xsl:if>
        <xsl:if test="temp"><tr class="temp"><td>Temperature</td><td class="value"><xsl:value-of select="temp"/></td></tr></xsl:if>
        <xsl:if test="$info/temperature">
          <tr><td>Temperature (&#176;C)</td><td class="celsius"><xsl:value-of select="$info/temperature"/></td></tr>
        </xsl:if>
        <xsl:if test="tempstatus">
          <xsl:call-template name="state">
            <xsl:with-param name="label" select="'Temperature (&#176;F)'"/>
            <xsl:with-param name="node" select="tempstatus"/>
            <xsl:with-param name="class" select="'tempstatus'"/>
          </xsl:call-template>
        </xsl:if>
        <xsl:if test="badsector">
          <xsl:call-template name="state">
            <xsl:with-param name="label" select="'Bad sectors'"/>
            <xsl:with-param name="node" select="badsector"/>
            <xsl:with-param name="class" select="'badsector'"/>
          </xsl:call-template>
        </xsl:if>
      </table>
      <xsl:if test="$info/attribute">
        <table class="list attributes">
          <xsl:choose>
            <xsl:when test="smart_info2">
              <tr><th>Code</th><th>Counter</th><th>Value</th></tr>
              <xsl:for-each select="$info/attribute">
                <tr class="attribute" id="{$info/disk_id}_{@id}">
                  <td><xsl:value-of select="@id"/></td>
                  <td class="name"><xsl:value-of select="name"/></td>
                  <td class="value"><xsl:value-of select="value"/></td>
                </tr>
              </xsl:for-each>
            </xsl:when>
            <xsl:otherwise>
              <tr><th>ID</th><th>Attribute</th><th>Value</th><th>Worst</th><th>Threshold</th><th>Status</th></tr>
              <xsl:for-each select="$info/attribute">
                <tr class="attribute {@status}" id="{$info/disk_id}_{@id}">
                  <td><xsl:value-of select="@id"/></td>
                  <td class="name"><xsl:value-of select="name"/></td>
                  <td class="value"><xsl:value-of select="value"/></td>
                  <td class="worst"><xsl:value-of select="worst"/></td>
                  <td class="threshold"><xsl:value-of select="threshold"/></td>
                  <td class="status"><xsl:value-of select="@status"/></td>
                </tr>
              </xsl:for-each>
            </xsl:otherwise>
          </xsl:choose>
        </table>
      </xsl:if>
      <xsl:choose>
        <xsl:when test="smart_info">
          <xsl:call-template name="switch">
            <xsl:with-param name="info" select="$info"/>
            <xsl:with-param name="func" select="'EnableSmart'"/>
            <xsl:with-param name="label">
              <xsl:choose>
                <xsl:when test="$info/enable = 'true'">Switch S.M.A.R.T. off</xsl:when>
                <xsl:otherwise>Switch S.M.A.R.T. on</xsl:otherwise>
              </xsl:choose>
            </xsl:with-param>
          </xsl:call-template>
        </xsl:when>
        <xsl:when test="$info/enable = 'true'">
          <xsl:call-template name="switch">
            <xsl:with-param name="info" select="$info"/>
            <xsl:with-param name="func" select="'DisableSmart'"/>
            <xsl:with-param name="label" select="'Switch failure reporting off'"/>
          </xsl:call-template>
        </xsl:when>
      </xsl:choose>
    </div>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'dkw.cgi'"/>
      <xsl:with-param name="content">
        <form method="post" action="dkw.cgi" class="box" id="threshold">
          <h2>Temperature threshold</h2>
          <input type="hidden" name="userid" value="{$uid}"/>
          <input type="hidden" name="func" value="SetThreshold"/>
          <label for="temhold">Disks above this temperature are critical (&#176;F, 0 to 255) </label>
          <input type="text" name="temhold" id="temhold" value="{$page/tempthreshold}"/>
          <input type="submit" id="setthreshold" value="Set"/>
        </form>
        <div id="disks">
          <xsl:apply-templates select="$page/dsk_info"/>
          <xsl:if test="not($page/dsk_info)"><p id="nodisks">No disks.</p></xsl:if>
        </div>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
