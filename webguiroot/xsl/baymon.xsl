<?xml version="1.0" encoding="UTF-8"?>
<!-- The enclosure page: every property of the enclosure processor with its
     value and value texts, a gauge picture for fan speeds, temperatures and
     output voltages, a form for each threshold that can be changed and the
     buzzer button; then the disk slots of every controller. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="attributes" select="/zem_morvane_page/zem_baymon/attribute"/>
  <!-- How the gauges are laid out: beside their rows, or as a row of
       pictures above the table (baymon_bmp.xsl). -->
  <xsl:variable name="gauges" select="'inline'"/>

  <!-- The properties the page draws a picture of, as it names them. -->
  <xsl:template name="gauged">
    <xsl:param name="name"/>
    <xsl:if test="contains($name, 'Status(RPM)') or contains($name, 'Enclosure Temperature(C)')
                  or contains($name, 'Power Supply Temperature') or contains($name, 'Output(mv)')">1</xsl:if>
  </xsl:template>

  <xsl:template name="gauge">
    <img class="gauge" id="gauge_{index}" src="{index}.bmp" alt="{name}"/>
  </xsl:template>

  <xsl:template match="attribute">
    <xsl:variable name="gauged"><xsl:call-template name="gauged"><xsl:with-param name="name" select="name"/></xsl:call-template></xsl:variable>
    <tr class="attribute" id="attribute_{index}">
      <td class="name"><xsl:value-of select="name"/></td>
      <td class="value"><xsl:value-of select="valuestring"/></td>
      <td>
        <xsl:if test="$gauged = '1' and $gauges = 'inline'"><xsl:call-template name="gauge"/></xsl:if>
        <xsl:if test="readonly = '0' and valuetype = '0'">
          <form method="post" action="baymon.cgi" class="threshold">
            <input type="hidden" name="userid" value="{$uid}"/>
            <input type="hidden" name="indexthreshold" value="{index}"/>
            <input type="hidden" name="oldname" value="{name}"/>
            <input type="hidden" name="oldvalue" value="{value}"/>
            <input type="text" name="valuethreshold" size="8" value="{value}"/>
            <input type="submit" value="Set"/>
          </form>
        </xsl:if>
        <xsl:if test="readonly = '0' and valuetype = '1' and contains(name, 'Buzzer')">
          <form method="post" action="baymon.cgi" class="buzzer">
            <input type="hidden" name="userid" value="{$uid}"/>
            <input type="hidden" name="indexbuzzer" value="{index}"/>
            <input type="hidden" name="oldname" value="{concat(name, ' silenced')}"/>
            <input type="submit" value="Silence"/>
          </form>
        </xsl:if>
      </td>
    </tr>
  </xsl:template>

  <xsl:template match="slot">
    <tr class="slot">
      <td><xsl:value-of select="name"/></td>
      <td class="location"><xsl:value-of select="location"/></td>
      <td class="status {status}"><xsl:value-of select="status"/></td>
    </tr>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'baymon.cgi'"/>
      <xsl:with-param name="content">
        <xsl:if test="/zem_morvane_page/zem_baymon">
          <div class="box" id="enclosure">
            <h2>Enclosure</h2>
            <xsl:if test="$gauges = 'pictures'">
              <div class="gauges">
                <xsl:for-each select="$attributes">
                  <xsl:variable name="gauged"><xsl:call-template name="gauged"><xsl:with-param name="name" select="name"/></xsl:call-template></xsl:variable>
                  <xsl:if test="$gauged = '1'">
                    <figure style="display:inline-block;margin:0 12px 8px 0;text-align:center">
                      <xsl:call-template name="gauge"/>
                      <figcaption><xsl:value-of select="concat(name, ': ', valuestring)"/></figcaption>
                    </figure>
                  </xsl:if>
                </xsl:for-each>
              </div>
            </xsl:if>
            <table class="list" id="attributes">
              <tr><th>Property</th><th>Value</th><th></th></tr>
              <xsl:apply-templates select="$attributes"/>
            </table>
          </div>
          <div class="box" id="slots">
            <h2>Slots</h2>
            <table class="list">
              <tr><th>Slot</th><th>Device</th><th>Status</th></tr>
              <xsl:apply-templates select="/zem_morvane_page/zem_raid/slot"/>
            </table>
            <xsl:if test="not(/zem_morvane_page/zem_raid/slot)"><p>No slots.</p></xsl:if>
          </div>
        </xsl:if>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
